/* sdl_reader poll|wait: reads every joystick through SDL, as a game does, until SIGTERM.
 * poll: SDL_JoystickUpdate to 1 ms deadlines, then each joystick's axes, buttons and hats;
 * wait: SDL_WaitEvent, taking the joystick events as they come. Joysticks that appear later
 * are opened as they come too. An anchor for evdev_bench: what the reader that games use
 * costs on the same event nodes. */
#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

enum { kMaxJoysticks = 64 };

static SDL_Joystick* joysticks[kMaxJoysticks];
static int opened;

static void OpenNew(void) {
  int count = SDL_NumJoysticks();
  for (int i = 0; i < count && opened < kMaxJoysticks; ++i) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    int known = 0;
    for (int k = 0; k < opened; ++k) known |= SDL_JoystickInstanceID(joysticks[k]) == id;
    if (known) continue;
    SDL_Joystick* j = SDL_JoystickOpen(i);
    if (j) joysticks[opened++] = j;
  }
}

static volatile long sink; /* keeps the reads of the state */

static void ReadStates(void) {
  for (int k = 0; k < opened; ++k) {
    SDL_Joystick* j = joysticks[k];
    long sum = 0;
    for (int a = 0, n = SDL_JoystickNumAxes(j); a < n; ++a) sum += SDL_JoystickGetAxis(j, a);
    for (int b = 0, n = SDL_JoystickNumButtons(j); b < n; ++b) sum += SDL_JoystickGetButton(j, b);
    for (int h = 0, n = SDL_JoystickNumHats(j); h < n; ++h) sum += SDL_JoystickGetHat(j, h);
    sink += sum;
  }
}

int main(int argc, char** argv) {
  const int wait = argc > 1 && strcmp(argv[1], "wait") == 0;
  if (argc != 2 || (!wait && strcmp(argv[1], "poll") != 0)) {
    fprintf(stderr, "usage: sdl_reader poll|wait\n");
    return 2;
  }
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  /* SDL's own handler turns SIGTERM into SDL_QUIT. */
  if (SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) != 0) {
    fprintf(stderr, "sdl_reader: %s\n", SDL_GetError());
    return 1;
  }
  OpenNew();
  int quit = 0;
  if (wait) {
    SDL_Event e;
    while (!quit && SDL_WaitEvent(&e)) {
      if (e.type == SDL_QUIT) quit = 1;
      else if (e.type == SDL_JOYDEVICEADDED) OpenNew();
      else if (e.type == SDL_JOYAXISMOTION) sink += e.jaxis.value;
    }
  } else {
    SDL_JoystickEventState(SDL_IGNORE);
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!quit) {
      SDL_JoystickUpdate();
      if (SDL_NumJoysticks() != opened) OpenNew();
      ReadStates();
      SDL_Event e;
      while (SDL_PollEvent(&e))
        if (e.type == SDL_QUIT) quit = 1;
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        next.tv_sec++;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
  }
  for (int k = 0; k < opened; ++k) SDL_JoystickClose(joysticks[k]);
  SDL_Quit();
  return 0;
}
