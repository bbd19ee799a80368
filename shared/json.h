// JSON values and their writer. JSON is only ever written by this system
// (worker statistics lists, the server's DataTables answers), so there is
// no reader.
//
// The writer always produces the compact form: no blank, tab or line break
// anywhere. Strings are 8-bit (UTF-8) and escaped byte by byte:
//
//   "  ->  \"        \b \f \n \r \t  for 08 0C 0A 0D 09
//   \  ->  \\        other bytes 00..1F  ->  \u00XX (lower-case hex)
//   /  ->  \/        every other byte, 0x80..0xFF included, unchanged
//
// so UTF-8 text stays UTF-8. Object members are written in ascending byte
// order of their names (a prefix before its extensions), not in insertion
// order. Example: {"a":[1,-5,null,true],"b":"x\/y"}
//
// Ownership: a value owns its payload; copying copies the whole tree. Not
// thread-safe; a tree is built and written by one thread.

#ifndef VORN_SHARED_JSON_H_
#define VORN_SHARED_JSON_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class JsonValue;

// Members ordered by std::string's comparison, which compares bytes as
// unsigned values: exactly the member order of the output.
using JsonObject = std::map<std::string, JsonValue>;
using JsonArray = std::vector<JsonValue>;

enum class JsonKind { kNull, kString, kInteger, kReal, kObject, kArray, kBoolean };

class JsonValue {
 public:
  JsonValue() = default;     // null
  JsonValue(int32_t value);  // NOLINT: implicit, like a JSON literal
  JsonValue(const char* value);
  JsonValue(std::string value);
  JsonValue(std::string_view value);
  JsonValue(const JsonObject& value);
  JsonValue(JsonObject&& value);
  JsonValue(const JsonArray& value);
  JsonValue(JsonArray&& value);

  // Reals and booleans are made by name, so that no stray pointer or
  // unsigned number turns into one by an implicit conversion.
  static JsonValue Real(double value);
  static JsonValue Boolean(bool value);
  JsonValue(bool) = delete;
  JsonValue(double) = delete;

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::kNull; }

  // The payload; null when the value is of another kind (0, false or the
  // empty string for the scalar getters).
  const std::string& string_value() const;
  int32_t integer_value() const;
  double real_value() const;
  bool boolean_value() const;
  const JsonObject* object() const;
  JsonObject* object();
  const JsonArray* array() const;
  JsonArray* array();

  // Appends the value's compact text to `*out`.
  void WriteToStream(std::string* out) const;

 private:
  void CopyFrom(const JsonValue& other);

  JsonKind kind_ = JsonKind::kNull;
  std::string string_;
  int32_t integer_ = 0;
  double real_ = 0;
  bool boolean_ = false;
  std::unique_ptr<JsonObject> object_;
  std::unique_ptr<JsonArray> array_;
};

// Append the compact text of a whole tree to `*out`. WriteJsonArrayCompact
// is the same as WriteJsonArray; both names are in use.
void WriteJsonObject(std::string* out, const JsonObject& object);
void WriteJsonArray(std::string* out, const JsonArray& array);
void WriteJsonArrayCompact(std::string* out, const JsonArray& array);

// The escaped text of `value`, without the quotes.
std::string JsonEscapeStringAll(std::string_view value);

}  // namespace vorn

#endif  // VORN_SHARED_JSON_H_
