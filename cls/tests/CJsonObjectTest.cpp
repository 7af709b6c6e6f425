/*
 * Tests neb::CJsonObject: loading text and reporting where parsing stopped, walking keys with
 * NextKey, the cached children that Member and Element return, the typed getters GetText and
 * GetUInt, and copying values in through AddMember, AddMembers and the copy constructor. Keys of
 * parsed text are found whatever their case, but each lookup is cached under the exact bytes asked
 * for. The last tests build a channel → name → descriptor index from a fixture map, in an object
 * filled only through Member, whose children then match only exact bytes.
 */
#include "CJsonObject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "JsonTexts.h"

namespace neb {
namespace {

const std::string kChannel1 = "\xCD\xA8\xB5\xC0" "1";  // "通道1" in GBK
const std::string kChannel2 = "\xCD\xA8\xB5\xC0" "2";

// Falls back to the working directory when VORN_TEST_DATA is unset; a missing file reads as an
// empty string, which LoadText refuses, so the fixture test fails with the parse-error text.
std::string ReadFixture(const std::string& name) {
  const char* dir = std::getenv("VORN_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Drains NextKey until it reports the end; because the walk restarts after that, a second call
// returns the same list.
std::vector<std::string> AllKeys(CJsonObject& object) {
  std::vector<std::string> keys;
  std::string key;
  while (object.NextKey(key)) keys.push_back(key);
  return keys;
}

// ErrorText is the fixed parse-error text followed by the input from where parsing stopped: for
// "[1,]" that is "]", for empty or blank input nothing. The deeply nested case stops at its last
// "[", leaving "[]".
TEST(CJsonObjectTest, LoadFailuresReportTheRestOfTheText) {
  struct Case {
    std::string text;
    std::string rest;
  };
  const Case cases[] = {
      {"", ""},
      {"  \n", ""},
      {"oops", "oops"},
      {"{\"a\":1 \"b\":2}", "\"b\":2}"},
      {"[1,]", "]"},
      {"{\"\xCD\xA8\":[1 2]}", "2]}"},
      {std::string(1001, '[') + "]", std::string(1, '[') + "]"},
  };
  for (const Case& c : cases) {
    CJsonObject object;
    EXPECT_FALSE(object.LoadText(c.text)) << c.text;
    EXPECT_EQ(object.ErrorText(), kJsonParseErrorText + c.rest) << c.text;
    // A failed load leaves no tree, so nothing prints.
    EXPECT_EQ(object.ToText(), "");
  }
  CJsonObject object;
  // The later successful load does not clear the error text of this failure.
  ASSERT_FALSE(object.LoadText("[x"));
  ASSERT_TRUE(object.LoadText("{\"a\":1}}"));  // the text after the first value is ignored
  EXPECT_EQ(object.ToText(), "{\"a\":1}");
  EXPECT_EQ(object.ErrorText(), std::string(kJsonParseErrorText) + "x");  // kept
}

TEST(CJsonObjectTest, NextKeyEndsOnceThenStartsAgain) {
  CJsonObject object;
  // The duplicate "b" is kept, and keys come in document order; nested objects are not entered.
  ASSERT_TRUE(object.LoadText("{\"b\":1,\"a\":{\"x\":0},\"b\":2}"));
  const std::vector<std::string> order = {"b", "a", "b"};
  EXPECT_EQ(AllKeys(object), order);
  EXPECT_EQ(AllKeys(object), order);
  EXPECT_EQ(AllKeys(object.Member("a")), std::vector<std::string>{"x"});

  std::string key = "unchanged";
  // An array, an empty object and a scalar give no keys, and a second call still gives none.
  for (const char* text : {"[{\"a\":1}]", "{}", "7"}) {
    ASSERT_TRUE(object.LoadText(text));
    EXPECT_FALSE(object.NextKey(key)) << text;
    EXPECT_FALSE(object.NextKey(key)) << text;
  }
  // A false NextKey leaves the key argument as it was.
  CJsonObject empty;
  EXPECT_FALSE(empty.NextKey(key));
  EXPECT_EQ(key, "unchanged");
}

TEST(CJsonObjectTest, MembersAndElementsAreCachedChildren) {
  CJsonObject object;
  ASSERT_TRUE(object.LoadText("{\"List\":[{\"name\":\"x\"},2],\"n\":null}"));
  // "list" finds the member "List"; the child is cached, so the same key returns the same object.
  CJsonObject& list = object.Member("list");
  EXPECT_EQ(&object.Member("list"), &list);
  EXPECT_NE(&object.Member("LIST"), &list);  // cached under exact bytes, same member found
  EXPECT_EQ(object.Member("LIST").ToText(), list.ToText());
  EXPECT_EQ(list.ElementCount(), 2);
  // An object has no elements.
  EXPECT_EQ(object.ElementCount(), 0);
  std::string name;
  EXPECT_TRUE(list.Element(0).GetText("name", name));
  EXPECT_EQ(name, "x");
  EXPECT_EQ(&list.Element(0), &list.Element(0));
  EXPECT_EQ(list.Element(1).ToText(), "2");
  // Out-of-range indexes, however large, give an empty child, as do element lookups on an object
  // and member lookups on an array.
  EXPECT_EQ(list.Element(2).ToText(), "");
  EXPECT_EQ(list.Element(4000000000u).ToText(), "");
  EXPECT_EQ(list.Member("name").ToText(), "");  // an array has no members
  EXPECT_EQ(object.Element(0).ToText(), "");
  EXPECT_EQ(object.Member("missing").ToText(), "");
  // A null member prints "null", unlike a missing one, which prints nothing.
  EXPECT_EQ(object.Member("n").ToText(), "null");

  // Reset drops the tree and the cached children with it.
  object.Reset();
  EXPECT_EQ(object.ToText(), "");
  EXPECT_EQ(object.Member("list").ToText(), "");
}

// GetText succeeds only for string members, decoding escapes and passing other bytes through; on
// failure the output is left unchanged.
TEST(CJsonObjectTest, GetTextTakesOnlyStrings) {
  CJsonObject object;
  ASSERT_TRUE(object.LoadText("{\"s\":\"\xC3\xFB\\n\",\"n\":5,\"e\":\"\"}"));
  std::string value = "old";
  EXPECT_FALSE(object.GetText("n", value));
  EXPECT_FALSE(object.GetText("missing", value));
  EXPECT_EQ(value, "old");
  EXPECT_TRUE(object.GetText("S", value));
  EXPECT_EQ(value, "\xC3\xFB\n");
  EXPECT_TRUE(object.GetText("e", value));
  EXPECT_EQ(value, "");
}

// Numbers are truncated toward zero and reduced modulo 2^32: 4294967297 gives 1, -1.5 gives -1 and
// then 4294967295, and -4294967296.5 gives -4294967296, which is 0. Strings, booleans, the huge,
// infinite and nan values, and 1e19 are refused and leave the output alone.
TEST(CJsonObjectTest, GetUIntConvertsNumbersSafely) {
  CJsonObject object;
  ASSERT_TRUE(object.LoadText(
      "{\"i\":7,\"big\":4294967297,\"neg\":-1,\"r\":12.9,\"half\":1.5,\"nr\":-1.5,"
      "\"close\":12.9999999,\"wide\":1e18,\"s\":\"5\",\"t\":true,\"huge\":1e300,"
      "\"ninf\":-1e400,\"nan\":0e400,\"edge\":1e19,\"low\":-4294967296.5}"));
  struct Case {
    const char* key;
    bool found;
    uint32_t value;
  };
  const Case cases[] = {
      {"i", true, 7},           {"big", true, 1},
      {"neg", true, 4294967295u}, {"r", true, 12},
      {"half", true, 1},        {"nr", true, 4294967295u},
      {"close", true, 12},      {"wide", true, static_cast<uint32_t>(1000000000000000000ull)},
      {"low", true, 0},         {"s", false, 0},
      {"t", false, 0},          {"huge", false, 0},
      {"ninf", false, 0},       {"nan", false, 0},
      {"edge", false, 0},       {"missing", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 99;
    EXPECT_EQ(object.GetUInt(c.key, value), c.found) << c.key;
    EXPECT_EQ(value, c.found ? c.value : 99u) << c.key;
  }
  CJsonObject array;
  ASSERT_TRUE(array.LoadText("[1]"));
  uint32_t value = 99;
  // On an array GetUInt refuses even a key that looks like an index.
  EXPECT_FALSE(array.GetUInt("0", value));
}

// AddMember stores a deep copy, so resetting the source afterwards changes nothing in the target.
TEST(CJsonObjectTest, AddMemberAppendsAnIndependentCopy) {
  CJsonObject source;
  ASSERT_TRUE(source.LoadText("{\"name\":\"mode\",\"Offset\":12.9999999,\"l\":[1,{}]}"));
  CJsonObject target;
  CJsonObject& before = target.Member("mode");  // empty child, dropped by AddMember
  EXPECT_EQ(before.ToText(), "");
  ASSERT_TRUE(target.AddMember("mode", source));
  ASSERT_TRUE(target.AddMember("other", source.Member("l")));
  source.Reset();

  // Reals are printed with six decimals, so 12.9999999 appears as 13.000000.
  EXPECT_EQ(target.ToText(),
            "{\"mode\":{\"name\":\"mode\",\"Offset\":13.000000,\"l\":[1,{}]},\"other\":[1,{}]}");
  uint32_t offset = 0;
  EXPECT_TRUE(target.Member("mode").GetUInt("Offset", offset));
  EXPECT_EQ(offset, 12u);  // the copy keeps the real, not its printed form
  EXPECT_EQ(AllKeys(target), (std::vector<std::string>{"mode", "other"}));

  // Adding a member while a NextKey walk is under way restarts the walk from the first key.
  std::string key;
  ASSERT_TRUE(target.NextKey(key));
  CJsonObject scalar;
  ASSERT_TRUE(scalar.LoadText("3"));
  ASSERT_TRUE(target.AddMember("third", scalar));
  ASSERT_TRUE(target.NextKey(key));  // the traversal restarted
  EXPECT_EQ(key, "mode");
}

// "mode" is refused because "Mode" exists under another case; the object is unchanged and
// ErrorText names the reason.
TEST(CJsonObjectTest, AddMemberRefusals) {
  CJsonObject value;
  ASSERT_TRUE(value.LoadText("{\"Offset\":1}"));
  CJsonObject object;
  ASSERT_TRUE(object.LoadText("{\"Mode\":{\"Offset\":5}}"));
  EXPECT_FALSE(object.AddMember("mode", value));
  EXPECT_EQ(object.ErrorText(), kJsonKeyExistsText);
  EXPECT_EQ(object.ToText(), "{\"Mode\":{\"Offset\":5}}");

  CJsonObject array;
  ASSERT_TRUE(array.LoadText("[]"));
  EXPECT_FALSE(array.AddMember("a", value));
  EXPECT_EQ(array.ErrorText(), kJsonNotObjectText);
  EXPECT_EQ(array.ToText(), "[]");

  // A value without a text of its own fails as an empty text does.
  CJsonObject holder;
  holder.Member("cached").Member("only");
  // Neither a holder of cached children alone nor a missing member has text; AddMember fails with
  // the bare parse-error text yet still turns the empty target into "{}".
  for (const CJsonObject* empty : {&holder, &object.Member("missing")}) {
    CJsonObject target;
    EXPECT_FALSE(target.AddMember("x", *empty));
    EXPECT_EQ(target.ErrorText(), kJsonParseErrorText);
    EXPECT_EQ(target.ToText(), "{}");
  }
}

// Many members added in one pass give what AddMember gives one by one.
TEST(CJsonObjectTest, AddMembersActsAsAddMemberOneByOne) {
  // Tree()->child is the array's first element, and next links it to the rest.
  CJsonObject values;
  ASSERT_TRUE(values.LoadText("[{\"Offset\":1},2,\"three\",[4]]"));
  JsonNode* v = values.Tree()->child;
  struct Item {
    std::string key;
    const JsonNode* value;
  };
  struct Case {
    const char* start;  // text of the object added to; null for an empty object
    std::vector<Item> items;
  };
  const Case cases[] = {
      {nullptr, {}},
      {nullptr, {{"a", v}, {"b", v->next}, {"A", v->next->next}, {"c", v->next->next->next}}},
      {"{\"Mode\":0}", {{"mode", v}, {"x", v}, {"X", v->next}, {"mODE", v}}},
      {nullptr, {{std::string("a\0b", 3), v}, {"a", v->next}, {"", v}, {"", v->next}}},
      {nullptr, {{"gone", nullptr}, {"gone", v}}},  // a value that cannot be copied keeps no key
      {"[]", {{"a", v}}},
  };
  for (const Case& c : cases) {
    CJsonObject one, many;
    if (c.start) {
      ASSERT_TRUE(one.LoadText(c.start) && many.LoadText(c.start));
    }
    bool all = true;
    for (const Item& item : c.items) {
      CJsonObject value(const_cast<JsonNode*>(item.value));
      // The call comes before && so every AddMember runs, even after one fails.
      all = one.AddMember(item.key, value) && all;
    }
    size_t next = 0;
    // The callback hands out one item per call and returns false when the items run out.
    const bool added = many.AddMembers([&](std::string& key, const JsonNode*& value) {
      if (next == c.items.size()) return false;
      key = c.items[next].key;
      value = c.items[next++].value;
      return true;
    });
    const std::string start = c.start ? c.start : "";
    EXPECT_EQ(added, all) << start;
    EXPECT_EQ(many.ToText(), one.ToText()) << start;
    EXPECT_EQ(many.ErrorText(), one.ErrorText()) << start;
    EXPECT_EQ(AllKeys(many), AllKeys(one)) << start;
  }

  // A cached child of a key that is added is dropped, as AddMember drops it.
  CJsonObject object;
  // Looking up "a" first caches an empty child, which the added value must replace.
  EXPECT_EQ(object.Member("a").ToText(), "");
  bool given = false;
  ASSERT_TRUE(object.AddMembers([&](std::string& key, const JsonNode*& value) {
    if (given) return false;
    key = "a";
    value = v->next;
    return given = true;
  }));
  EXPECT_EQ(object.Member("a").ToText(), "2");
}

// A copy keeps nothing that points into the original; copying a member takes only its subtree.
TEST(CJsonObjectTest, CopyConstructorCopiesDeeply) {
  CJsonObject original;
  ASSERT_TRUE(original.LoadText("{\"a\":{\"b\":[12.9999999,\"\xCD\xA8\"]},\"c\":1}"));
  CJsonObject whole(original);
  CJsonObject part(original.Member("A"));
  original.Reset();
  EXPECT_EQ(whole.ToText(), "{\"a\":{\"b\":[13.000000,\"\xCD\xA8\"]},\"c\":1}");
  EXPECT_EQ(part.ToText(), "{\"b\":[13.000000,\"\xCD\xA8\"]}");
  EXPECT_EQ(AllKeys(whole), (std::vector<std::string>{"a", "c"}));
  // A copy of a loaded object has no error text, while a copy of an empty object carries the
  // parse-error text.
  EXPECT_TRUE(whole.ErrorText().empty());

  CJsonObject empty;
  CJsonObject copy(empty);
  EXPECT_EQ(copy.ToText(), "");
  EXPECT_EQ(copy.ErrorText(), kJsonParseErrorText);
}

// The parameter map of the control-loading library: channel keys in GBK, descriptors indexed
// by name into an object that is filled only through Member.
TEST(CJsonObjectTest, ParameterMapIndexedByChannelAndName) {
  CJsonObject document;
  ASSERT_TRUE(document.LoadText(ReadFixture("param-map-gbk.json"))) << document.ErrorText();
  CJsonObject index;
  std::string channel;
  // Member(channel) on the index creates a cached child, so descriptors are grouped under their
  // channel without the index ever having text.
  while (document.NextKey(channel)) {
    CJsonObject& descriptors = document.Member(channel);
    for (int i = 0; i < descriptors.ElementCount(); ++i) {
      CJsonObject& descriptor = descriptors.Element(static_cast<unsigned>(i));
      std::string name;
      descriptor.GetText("name", name);
      index.Member(channel).AddMember(name, descriptor);  // a second "Mode" is refused
    }
  }
  // Resetting the document shows that the index holds copies, not references.
  document.Reset();

  struct Case {
    const std::string& channel;
    const char* name;
    bool found;
    uint32_t offset;
  };
  // Names are matched whatever their case inside the copied descriptors, and an empty name is a
  // key like any other.
  const Case cases[] = {
      {kChannel1, "mode", true, 4096},     {kChannel1, "MODE", true, 4096},
      {kChannel1, "dampCoef", true, 12},   {kChannel1, "", true, 77},
      {kChannel1, "stm", true, 4294967295u}, {kChannel2, "mode", true, 8192},
      {kChannel2, "errorCode", false, 0},  {kChannel2, "dampCoef", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t offset = 0;
    EXPECT_EQ(index.Member(c.channel).Member(c.name).GetUInt("Offset", offset), c.found)
        << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
  std::string text;
  EXPECT_TRUE(index.Member(kChannel1).Member("mode").GetText("\xCB\xB5\xC3\xF7", text));
  EXPECT_EQ(text, "\xC4\xA3\xCA\xBD");  // "说明": "模式" kept in GBK
  // Filled only through Member, the index has no text and no keys of its own.
  EXPECT_EQ(index.ToText(), "");
  EXPECT_EQ(AllKeys(index), std::vector<std::string>{});
  EXPECT_EQ(index.Member("\xCD\xA8\xB5\xC0" "3").ToText(), "");
}

// Member lookups on this index match only the exact bytes: "Ab" finds the added member, "ab" gives
// an empty child.
TEST(CJsonObjectTest, ChildrenOfAMemberFilledIndexMatchExactBytes) {
  CJsonObject value;
  ASSERT_TRUE(value.LoadText("{\"Offset\":3}"));
  CJsonObject index;
  ASSERT_TRUE(index.Member("Ab").AddMember("m", value));
  EXPECT_EQ(index.Member("ab").ToText(), "");
  EXPECT_EQ(index.Member("Ab").ToText(), "{\"m\":{\"Offset\":3}}");
}

}  // namespace
}  // namespace neb
