/*
 * Tests the tree-level JSON API. ParseJson builds node trees, and the Tree alias frees them
 * through FreeNodes. PrintJson and PrintJsonTo turn trees back into compact text, and
 * ParseErrorPosition reports where a failed parse stopped. The helpers Parse, Print, Reprint and
 * ErrorOffset wrap these calls, so each case reads as text in and text or offset out. The cases
 * cover numbers, strings and escapes, bytes that are not UTF-8, error offsets, lookup by name and
 * by index, building and copying trees, and the depth limit, which holds for parsing but not for
 * printing or copying.
 */
#include "JsonNode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace neb {
namespace {

// Lets a unique_ptr own a whole parsed tree, so an early return from a failed ASSERT still frees
// it.
struct TreeDeleter {
  void operator()(JsonNode* node) const { FreeNodes(node); }
};
using Tree = std::unique_ptr<JsonNode, TreeDeleter>;

// The tree is null when parsing fails. ParseErrorPosition then points into text, so text must stay
// alive while that position is used.
Tree Parse(const std::string& text) { return Tree(ParseJson(text.c_str())); }

// PrintJson hands back a buffer that is freed here with std::free after the copy. A null result
// becomes "<unprintable>", so a failure shows up in the comparison.
std::string Print(const JsonNode* node) {
  char* text = PrintJson(node);
  if (!text) return "<unprintable>";
  std::string copy = text;
  std::free(text);
  return copy;
}

// Parses and prints again; "<no parse>" stands in the result where a null tree would be.
std::string Reprint(const std::string& text) {
  Tree tree = Parse(text);
  return tree ? Print(tree.get()) : "<no parse>";
}

// Offset of the parse error within text, or -1 when the parse succeeded.
long ErrorOffset(const std::string& text) {
  // The offset is taken only after a failed parse, while the text that c_str() points into is
  // still alive.
  Tree tree = Parse(text);
  return tree ? -1 : ParseErrorPosition() - text.c_str();
}

// Formats a real with "%f" and six decimals. 512 bytes holds the longest double, -1.797...e308,
// which takes a sign, 309 digits, a point and six decimals: 317 bytes.
std::string PrintfReal(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  return buffer;
}

TEST(JsonNodeTest, ValuesPrintBackInTheirCompactForm) {
  struct Case {
    const char* text;
    const char* printed;
    int type;
  };
  // Integers print in their own digits across the unsigned 64-bit range and saturate beyond it. A
  // real prints with six decimals, so 1e-7 becomes 0.000000. An exponent of zero keeps an integer
  // (1e0 gives 1), while 1e2 becomes the real 100.000000.
  const Case cases[] = {
      {"4294967295", "4294967295", kJsonInteger},
      {"4294967296", "4294967296", kJsonInteger},
      {"-1", "-1", kJsonInteger},
      {"-2147483648", "-2147483648", kJsonInteger},
      {"-2147483649", "-2147483649", kJsonInteger},
      {"18446744073709551615", "18446744073709551615", kJsonInteger},
      {"99999999999999999999999", "18446744073709551615", kJsonInteger},  // saturates
      {"-99999999999999999999999", "-9223372036854775808", kJsonInteger},
      {"1.5", "1.500000", kJsonReal},
      {"12.9", "12.900000", kJsonReal},
      {"1e-7", "0.000000", kJsonReal},
      {"-0.0000001", "-0.000000", kJsonReal},
      {"1e0", "1", kJsonInteger},
      {"1E-0", "1", kJsonInteger},
      {"1e2", "100.000000", kJsonReal},
      {"1E+2", "100.000000", kJsonReal},
      {"1.0", "1.000000", kJsonReal},
      {"1.", "1", kJsonInteger},  // a point without a digit ends the number
      {"-", "0", kJsonInteger},
      {"0123", "123", kJsonInteger},
      {"true", "true", kJsonTrue},
      {"false", "false", kJsonFalse},
      {"null", "null", kJsonNull},
      {"[]", "[]", kJsonArray},
      {"{}", "{}", kJsonObject},
      {" \t\r\n[ 1 ,\x01{ \"a\" : [ ] , \"b\":\"x y\" } , null ]  ",
       "[1,{\"a\":[],\"b\":\"x y\"},null]", kJsonArray},
  };
  // Each case checks the kind as well as the text, so a number that prints right but has the wrong
  // kind still fails.
  for (const Case& c : cases) {
    Tree tree = Parse(c.text);
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(JsonKind(tree.get()), c.type) << c.text;
    EXPECT_EQ(Print(tree.get()), c.printed) << c.text;
  }
  // true is stored with int_value 1, and a negative integer carries sign -1.
  EXPECT_EQ(Parse("true")->int_value, 1);
  EXPECT_EQ(Parse("-4")->sign, -1);
}

TEST(JsonNodeTest, LongRealsPrintInFullWithoutTheLocale) {
  // A value written with %.17g must print back exactly as printf "%f" prints the double the
  // library parsed from it.
  for (double value : {1e300, -1.7976931348623157e308, 123456.5}) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    EXPECT_EQ(Reprint(text), PrintfReal(Parse(text)->double_value)) << text;
  }
  // 1e300 under %f has 301 digits before the point, so the full expansion must come back.
  EXPECT_GT(Reprint("1e300").size(), 300u);
  // Exponents far beyond the double range give infinity or zero, not an overflow.
  EXPECT_EQ(Reprint("1e99999999999999999999"), "inf");
  EXPECT_EQ(Reprint("1e-99999999999999999999"), "0.000000");
}

TEST(JsonNodeTest, EscapesDecodeToBytes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud840\udc00")", "\xF0\xA0\x80\x80"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("a\u0000b")", "ab"},
      {R"("a\uDC00b")", "ab"},         // lone low surrogate
      {R"("a\uD83Db")", "ab"},         // high surrogate without a low one
      {R"("\uD83D\u0041")", "A"},      // ... followed by another escape
      {R"("\uD83D\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\q\/\"\\")", "q/\"\\"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("a\u12G4b")", "a12G4b"},     // broken escape dropped, the rest kept
      {R"("a\u12"x)", "a12"},
      {"\"abc", "abc"},                // unterminated: ends with the text
      {"\"ab\\", "ab"},                // an escape cut short ends the string there
      {"\"ab\\u12", "ab"},
      {"\"ab\\uD83D\\uDE", "ab"},
      {"\"ab\\uD83D\\", "ab"},
  };
  for (const Case& c : cases) {
    Tree tree = Parse(c.text);
    ASSERT_TRUE(tree) << c.text;
    ASSERT_EQ(JsonKind(tree.get()), kJsonString) << c.text;
    EXPECT_EQ(std::string(tree->text), c.bytes) << c.text;
  }
  // Inside a container an unterminated string leaves nothing to close it.
  EXPECT_EQ(ErrorOffset("[\"ab\\"), 5);
  EXPECT_EQ(ErrorOffset("{\"ab\\u1"), 7);
}

TEST(JsonNodeTest, StringsPrintWithEscapesAndHighBytesUnchanged) {
  Tree tree = Parse("\"\\u0001\\u001F\\\"\\\\\\b\\f\\n\\r\\t\x7f\xff\xCD\xA8\"");
  ASSERT_TRUE(tree);
  EXPECT_EQ(Print(tree.get()), "\"\\u0001\\u001f\\\"\\\\\\b\\f\\n\\r\\t\x7f\xff\xCD\xA8\"");
}

TEST(JsonNodeTest, GbkBytesInKeysAndStringsPassThrough) {
  // "通道1" and "名称" in GBK, and bytes that are not UTF-8 at all.
  const std::string text =
      "{\"\xCD\xA8\xB5\xC0" "1\":[{\"name\":\"\xC3\xFB\xB3\xC6\",\"\x80\xFE\":\"\xFF\xFE\x81\"}]}";
  Tree tree = Parse(text);
  ASSERT_TRUE(tree);
  // Keys keep their raw bytes, with no conversion of code page.
  EXPECT_EQ(std::string(tree->child->key), "\xCD\xA8\xB5\xC0" "1");
  EXPECT_EQ(Print(tree.get()), text);
  JsonNode* descriptor = ArrayItem(FindMember(tree.get(), "\xCD\xA8\xB5\xC0" "1"), 0);
  ASSERT_TRUE(descriptor);
  // "NAME" finds "name" because ASCII letters fold, while the non-ASCII key bytes must match
  // exactly.
  EXPECT_EQ(std::string(FindMember(descriptor, "NAME")->text), "\xC3\xFB\xB3\xC6");
  EXPECT_EQ(std::string(FindMember(descriptor, "\x80\xFE")->text), "\xFF\xFE\x81");
}

TEST(JsonNodeTest, ErrorsPointAtWhereTheTextStopsMakingSense) {
  struct Case {
    std::string text;
    long offset;
  };
  // Offsets point at the byte where the parse gave up. An empty or blank text fails at its end.
  // "[1,]" fails at 3, the "]" after the comma. "[00]" fails at 2, the second digit. "{a:1}" fails
  // at 1, the unquoted key.
  const Case cases[] = {
      {"", 0},           {"   ", 3},           {"x", 0},          {"nul", 0},
      {"[", 1},          {"[1,]", 3},          {"[1 2]", 3},      {"[00]", 2},
      {"{\"a\" 1}", 5},  {"{a:1}", 1},         {"{\"a\":1,}", 7}, {"{\"a\":", 5},
      {"{\"a\":1 \"b\":2}", 7},                {"[{\"a\":[1,}]}", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOffset(c.text), c.offset) << c.text;
  // A successful parse resets the error position to null, so a position left from an earlier
  // failure does not survive.
  EXPECT_EQ(ErrorOffset("[1]"), -1);
  EXPECT_EQ(ParseErrorPosition(), nullptr);
}

TEST(JsonNodeTest, TextAfterTheFirstValueIsIgnored) {
  // Parsing stops after the first complete value and succeeds even when junk or a broken second
  // value follows.
  EXPECT_EQ(Reprint("{\"a\":1}}"), "{\"a\":1}");
  EXPECT_EQ(Reprint("[1] [2"), "[1]");
  EXPECT_EQ(Reprint("nullx"), "null");
}

TEST(JsonNodeTest, ParseErrorPositionBelongsToTheCallingThread) {
  const std::string bad = "[1,]";
  ASSERT_FALSE(Parse(bad));
  // A successful parse on another thread does not clear this thread's position, which still points
  // 3 bytes into bad.
  std::thread other([] { EXPECT_TRUE(Parse("[1]")); });
  other.join();
  EXPECT_EQ(ParseErrorPosition(), bad.c_str() + 3);
}

TEST(JsonNodeTest, FindMemberFoldsOnlyAsciiLettersAndFindsTheFirst) {
  // The object holds two case variants of one name, a GBK key, a key containing '[', and a key
  // whose first byte is 0xED.
  Tree tree = Parse(
      "{\"Offset\":1,\"offset\":2,\"\xCD\xA8\xB5\xC0" "1\":3,\"a[\":4,\"\xED\xA8\":5,\"x\":6}");
  ASSERT_TRUE(tree);
  struct Case {
    const char* name;
    int value;  // 0: not found
  };
  // Lookup returns the first match in document order, so "offset" finds "Offset" with value 1. A
  // prefix such as "\xCD\xA8", the empty name and a longer name such as "xx" do not match.
  const Case cases[] = {
      {"Offset", 1}, {"OFFSET", 1}, {"offset", 1}, {"oFfSeT", 1},
      {"\xCD\xA8\xB5\xC0" "1", 3}, {"\xCD\xA8\xB5\xC0" "2", 0},
      {"A[", 4},     {"a{", 0},  // '[' and '{' differ by 32 like letters, but are no letters
      {"\xCD\xA8", 0}, {"\xED\xA8", 5}, {"X", 6}, {"", 0}, {"xx", 0},
  };
  for (const Case& c : cases) {
    JsonNode* member = FindMember(tree.get(), c.name);
    EXPECT_EQ(member ? member->int_value : 0, c.value) << c.name;
  }
  // A null object yields null.
  EXPECT_EQ(FindMember(nullptr, "a"), nullptr);
  // Duplicate names stay separate, in document order.
  EXPECT_EQ(Reprint("{\"a\":1,\"A\":2,\"a\":3}"), "{\"a\":1,\"A\":2,\"a\":3}");
}

TEST(JsonNodeTest, ArrayItemsCountFromZero) {
  Tree tree = Parse("[10,20,30]");
  EXPECT_EQ(ArraySize(tree.get()), 3);
  EXPECT_EQ(ArrayItem(tree.get(), 0)->int_value, 10);
  EXPECT_EQ(ArrayItem(tree.get(), 2)->int_value, 30);
  EXPECT_EQ(ArrayItem(tree.get(), 3), nullptr);
  // Negative and past-the-end indexes both give null.
  EXPECT_EQ(ArrayItem(tree.get(), -1), nullptr);
  EXPECT_EQ(ArraySize(Parse("[]").get()), 0);
}

TEST(JsonNodeTest, AppendMemberCopiesTheKeyAndAppendsLast) {
  Tree object(NewObjectNode());
  JsonNode* item = ParseJson("{\"k\":[1,2.5]}");
  // The key is allocated with malloc because AppendMember frees the node's old key when it gives
  // the node the new name.
  item->key = static_cast<char*>(std::malloc(4));
  std::snprintf(item->key, 4, "old");  // freed by AppendMember
  std::string key = "second";
  AppendMember(object.get(), "first", ParseJson("true"));
  AppendMember(object.get(), key.c_str(), item);
  // Changing the caller's string after appending leaves the printed key as it was, so AppendMember
  // keeps its own copy of the name.
  key = "changed";
  EXPECT_EQ(Print(object.get()), "{\"first\":true,\"second\":{\"k\":[1,2.500000]}}");
  // Members form a doubly linked list: the second member's prev points back at the first.
  EXPECT_EQ(object->child->next->prev, object->child);
}

TEST(JsonNodeTest, CopyNodesTakesOneValueWithoutItsKeyOrSiblings) {
  Tree tree = Parse("{\"a\":{\"b\":[1,\"s\",12.9999999]},\"c\":2}");
  // tree->child is member "a"; the copy takes its value but drops its key and its link to "c".
  Tree copy(CopyNodes(tree->child));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->key, nullptr);
  EXPECT_EQ(copy->next, nullptr);
  // 12.9999999 prints as 13.000000 through %f rounding, while the next line compares the stored
  // doubles to show the copied value is unchanged.
  EXPECT_EQ(Print(copy.get()), "{\"b\":[1,\"s\",13.000000]}");
  EXPECT_EQ(ArrayItem(copy->child, 2)->double_value, ArrayItem(tree->child->child, 2)->double_value);
  // Distinct key pointers show that nested keys are duplicated, not shared.
  EXPECT_NE(copy->child->key, tree->child->child->key);
}

TEST(JsonNodeTest, NestingBombFailsAtTheFirstBracketTooDeep) {
  // kJsonMaxDepth nested arrays parse. One more bracket fails at offset kJsonMaxDepth, the index
  // of the first bracket past the limit.
  const std::string deep_ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_EQ(ErrorOffset(deep_ok), -1);
  EXPECT_EQ(ErrorOffset(std::string(kJsonMaxDepth + 1, '[')), kJsonMaxDepth);
  // A million brackets fail at the same offset, so parsing stops at the limit.
  EXPECT_EQ(ErrorOffset(std::string(1000000, '[')), kJsonMaxDepth);
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":[";
  // Each repeat of {"a":[ is six bytes and two levels. The expected offset 6 * (kJsonMaxDepth / 2)
  // is the start of the repeat whose opening brace is one level too deep.
  EXPECT_EQ(ErrorOffset(objects), 6 * (kJsonMaxDepth / 2));
}

TEST(JsonNodeTest, TreesDeeperThanAnyParseStillPrintCopyAndFree) {
  // 200000 levels, far past kJsonMaxDepth, are built with AppendMember because parsing would
  // reject them. Copying, printing and the Tree deleter must all cope with that depth.
  const int depth = 200000;
  JsonNode* root = NewObjectNode();
  JsonNode* inner = root;
  for (int i = 1; i < depth; ++i) {
    JsonNode* child = NewObjectNode();
    AppendMember(inner, "a", child);
    inner = child;
  }
  Tree tree(root);
  Tree copy(CopyNodes(tree.get()));
  ASSERT_TRUE(copy);
  std::string printed;
  // PrintJsonTo writes into a std::string and reports success as a bool.
  ASSERT_TRUE(PrintJsonTo(copy.get(), printed));
  std::string expected;
  for (int i = 1; i < depth; ++i) expected += "{\"a\":";
  // The innermost object is empty, so the text ends in "{}" followed by depth - 1 closing braces.
  expected += "{}" + std::string(depth - 1, '}');
  EXPECT_TRUE(printed == expected);  // too long for a readable failure message
}

TEST(JsonNodeTest, UnprintableTreesGiveNull) {
  Tree object(NewObjectNode());
  JsonNode* nameless = ParseJson("1");
  // A member without a key makes the whole object impossible to print or copy.
  AppendMember(object.get(), nullptr, nameless);
  EXPECT_EQ(PrintJson(object.get()), nullptr);
  std::string out = "kept";
  // On failure PrintJsonTo leaves the output string untouched.
  EXPECT_FALSE(PrintJsonTo(object.get(), out));
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(CopyNodes(object.get()), nullptr);
  // An unknown type value also makes printing fail. nameless is still linked into object, so the
  // Tree frees it.
  nameless->type = 42;
  EXPECT_EQ(PrintJson(nameless), nullptr);
  EXPECT_EQ(PrintJson(nullptr), nullptr);
}

}  // namespace
}  // namespace neb
