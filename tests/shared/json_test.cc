/*
 * Builds JsonValue trees in memory and compares the text written from them, character by
 * character. Escaping, number format, member order and the lack of whitespace are therefore all
 * fixed by literals. The later tests treat JsonValue as a value type: copies share nothing,
 * assignment may take its source from inside its own target, and a new kind replaces the old
 * content.
 */
#include "shared/json.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace vorn {
namespace {

std::string Write(const JsonValue& v) {
  std::string out;
  v.WriteToStream(&out);
  return out;
}

TEST(JsonTest, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a/b", "a\\/b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"\x01", "\\u0001"},
      {"\x1F", "\\u001f"},
      {"\x0B", "\\u000b"},
      {"\x7F", "\x7F"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\xE4\xB8\xAD\xFF", "\xE4\xB8\xAD\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonEscapeStringAll(c.in), c.out);
    EXPECT_EQ(Write(JsonValue(c.in)), "\"" + c.out + "\"");
  }
}

TEST(JsonTest, Scalars) {
  EXPECT_EQ(Write(JsonValue()), "null");
  EXPECT_EQ(Write(JsonValue(-5)), "-5");
  EXPECT_EQ(Write(JsonValue(0)), "0");
  EXPECT_EQ(Write(JsonValue(INT32_MIN)), "-2147483648");
  EXPECT_EQ(Write(JsonValue::Boolean(true)), "true");
  EXPECT_EQ(Write(JsonValue::Boolean(false)), "false");
  EXPECT_EQ(Write(JsonValue("text")), "\"text\"");
  EXPECT_EQ(Write(JsonValue(std::string_view("view"))), "\"view\"");
}

TEST(JsonTest, Reals) {
  struct Case {
    double in;
    std::string out;
  };
  // Six significant digits are kept, without trailing zeros. 123456 still fits, 1234567 is rounded
  // to 1.23457e+06, and on the small side the exponent form starts below 0.0001.
  const Case cases[] = {
      {0.5, "0.5"},       {100.0, "100"},     {123456.0, "123456"}, {1234567.0, "1.23457e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"},       {1.0 / 3, "0.333333"},
      {0.0, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(JsonValue::Real(c.in)), c.out) << c.in;
  }
  // JSON has no notation for NaN or infinity, so null keeps the output parseable.
  EXPECT_EQ(Write(JsonValue::Real(NAN)), "null");
  EXPECT_EQ(Write(JsonValue::Real(INFINITY)), "null");
}

TEST(JsonTest, MembersAreWrittenInNameOrder) {
  JsonObject object;
  object["src"] = JsonValue(1);
  object["tar"] = JsonValue(2);
  object["reviewed"] = JsonValue(3);
  object["not_reviewed"] = JsonValue(4);
  object["src"] = JsonValue("again");  // one member per name
  object["s"] = JsonValue();
  object["\xC3\xA9"] = JsonValue(5);  // bytes above 0x7F sort last
  object["Z"] = JsonValue(6);
  std::string out;
  WriteJsonObject(&out, object);
  // Names compare as unsigned bytes: Z (0x5A) comes before n (0x6E), and s before src because a
  // prefix sorts first. Compared as signed, 0xC3 would lead the list.
  EXPECT_EQ(out,
            "{\"Z\":6,\"not_reviewed\":4,\"reviewed\":3,\"s\":null,"
            "\"src\":\"again\",\"tar\":2,\"\xC3\xA9\":5}");
}

TEST(JsonTest, NestedTreesAreCompact) {
  std::string empty;
  WriteJsonArray(&empty, {});
  WriteJsonObject(&empty, {});
  // Both writers append to the string and leave what it already holds.
  EXPECT_EQ(empty, "[]{}");

  JsonArray rows;
  JsonObject row;
  row["a/b"] = JsonValue(JsonArray{JsonValue(1), JsonValue("x")});
  row["ret"] = JsonValue(0);
  rows.push_back(JsonValue(row));
  rows.push_back(JsonValue(JsonObject{}));
  std::string out;
  WriteJsonArrayCompact(&out, rows);
  EXPECT_EQ(out, "[{\"a\\/b\":[1,\"x\"],\"ret\":0},{}]");
}

TEST(JsonTest, CopiesAreDeep) {
  JsonObject object;
  object["list"] = JsonValue(JsonArray{JsonValue(1)});
  JsonValue original(object);
  JsonValue copy(original);
  // Changes a list two levels down, which would show in the original if any level were shared.
  copy.object()->at("list").array()->push_back(JsonValue(2));
  EXPECT_EQ(Write(original), "{\"list\":[1]}");
  EXPECT_EQ(Write(copy), "{\"list\":[1,2]}");

  JsonValue assigned;
  assigned = copy;
  assigned.object()->erase("list");
  EXPECT_EQ(Write(copy), "{\"list\":[1,2]}");
  EXPECT_EQ(Write(assigned), "{}");

  // Assigning a value its own part, and itself.
  JsonValue tree(JsonArray{JsonValue(JsonArray{JsonValue(7)})});
  // The source lies inside the tree being replaced, so the assignment must secure the child before
  // the old array is destroyed.
  tree = (*tree.array())[0];
  EXPECT_EQ(Write(tree), "[7]");
  JsonValue& same = tree;
  tree = same;
  EXPECT_EQ(Write(tree), "[7]");
  // Moving out of a child has the same hazard: the 7 has to leave the array before the array goes.
  tree = std::move((*tree.array())[0]);
  EXPECT_EQ(Write(tree), "7");
}

TEST(JsonTest, KindChangesOnAssignment) {
  JsonValue v("text");
  v = JsonValue(3);
  EXPECT_EQ(v.kind(), JsonKind::kInteger);
  EXPECT_EQ(v.integer_value(), 3);
  // Accessors for another kind give an empty string or a null pointer, and the old "text" must not
  // show through.
  EXPECT_EQ(v.string_value(), "");
  EXPECT_EQ(v.object(), nullptr);
  v = JsonValue(JsonObject{{"k", JsonValue::Boolean(true)}});
  EXPECT_EQ(Write(v), "{\"k\":true}");
}

}  // namespace
}  // namespace vorn
