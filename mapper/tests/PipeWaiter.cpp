// A client of the control pipe that did not start its server, as another application's link
// would be: it connects as soon as the pipe is there, creates the file named by its argument
// once connected, answers every message with the heartbeat until the server goes, and exits
// with how many messages it had (at most 100).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "ControlPipeWire.h"
#include "MessagePipe.h"

int main(int argc, char** argv) {
  if (argc < 2) return 120;
  vorn::MessagePipeClient client;
  while (!client.OpenOrWait(vorn::pipewire::PipeName, 1000)) {
  }
  ::close(::open(argv[1], O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  int messages = 0;
  std::string message;
  const std::string reply = std::string(vorn::pipewire::Heartbeat) + '\0';
  while (client.ReadMessage(message)) {
    ++messages;
    if (!client.WriteMessage(reply.data(), reply.size())) break;
  }
  return std::min(messages, 100);
}
