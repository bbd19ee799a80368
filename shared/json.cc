/*
 * Holds a JSON value of one of several kinds and writes value trees out as text without added
 * whitespace. The kind tag decides which payload member counts: the accessors check it and return
 * an empty default on a mismatch, and the writer switches on it. Objects and arrays are owned
 * through unique pointers, so copying a value copies its whole tree, while moving hands the tree
 * over and leaves the source null. Writing recurses between WriteToStream and the two container
 * writers, with each string and member name passing through the same escaping.
 */
#include "shared/json.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace vorn {

namespace {

const std::string& EmptyString() {
  // Allocated once and never freed, so references handed out by string_value() stay valid even
  // while static objects are being destroyed at exit.
  static const std::string* empty = new std::string();
  return *empty;
}

void AppendEscaped(std::string* out, std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  for (char c : value) {
    // Plain char may be signed; as unsigned, the bytes of a UTF-8 sequence (0x80 and up) fail the
    // < 0x20 test below and are copied unchanged.
    unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      // JSON permits but does not require this escape; with it, "</" cannot appear in the output.
      case '/':
        out->append("\\/");
        break;
      case 0x08:
        out->append("\\b");
        break;
      case 0x0C:
        out->append("\\f");
        break;
      case 0x0A:
        out->append("\\n");
        break;
      case 0x0D:
        out->append("\\r");
        break;
      case 0x09:
        out->append("\\t");
        break;
      default:
        if (byte < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[byte >> 4]);
          out->push_back(kHex[byte & 0x0F]);
        } else {
          out->push_back(c);
        }
    }
  }
}

void AppendQuoted(std::string* out, std::string_view value) {
  out->push_back('"');
  AppendEscaped(out, value);
  out->push_back('"');
}

void AppendReal(std::string* out, double value) {
  // JSON has no literal for these; null is what a reader can take.
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  // Six significant digits, the shorter of the fixed and exponent forms as
  // printf's %g chooses, independent of the locale.
  char buf[32];
  // 1234567.0 comes out as 1.23457e+06, and 3.0 as 3, which in the text looks the same as an
  // integer. The longest results fit well within the buffer.
  auto result = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 6);
  out->append(buf, result.ptr);
}

}  // namespace

JsonValue::JsonValue(int32_t value) : kind_(JsonKind::kInteger), integer_(value) {}

// A null pointer gives an empty string value, not a JSON null.
JsonValue::JsonValue(const char* value) : kind_(JsonKind::kString), string_(value ? value : "") {}

JsonValue::JsonValue(std::string value) : kind_(JsonKind::kString), string_(std::move(value)) {}

JsonValue::JsonValue(std::string_view value) : kind_(JsonKind::kString), string_(value) {}

JsonValue::JsonValue(const JsonObject& value)
    : kind_(JsonKind::kObject), object_(std::make_unique<JsonObject>(value)) {}

JsonValue::JsonValue(JsonObject&& value)
    : kind_(JsonKind::kObject), object_(std::make_unique<JsonObject>(std::move(value))) {}

JsonValue::JsonValue(const JsonArray& value)
    : kind_(JsonKind::kArray), array_(std::make_unique<JsonArray>(value)) {}

JsonValue::JsonValue(JsonArray&& value)
    : kind_(JsonKind::kArray), array_(std::make_unique<JsonArray>(std::move(value))) {}

JsonValue JsonValue::Real(double value) {
  JsonValue v;
  v.kind_ = JsonKind::kReal;
  v.real_ = value;
  return v;
}

JsonValue JsonValue::Boolean(bool value) {
  JsonValue v;
  v.kind_ = JsonKind::kBoolean;
  v.boolean_ = value;
  return v;
}

JsonValue::JsonValue(const JsonValue& other) { CopyFrom(other); }

JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind_(other.kind_),
      string_(std::move(other.string_)),
      integer_(other.integer_),
      real_(other.real_),
      boolean_(other.boolean_),
      object_(std::move(other.object_)),
      array_(std::move(other.array_)) {
  // The pointers have been moved out, so the kind must change too; otherwise WriteToStream would
  // dereference a null object_ or array_.
  other.kind_ = JsonKind::kNull;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // Copy first: `other` may live inside this value's own tree.
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // Keep the old payload alive until the move is done: `other` may be a
    // part of it.
    std::unique_ptr<JsonObject> old_object = std::move(object_);
    // Example: assigning to a value an element of its own array. That element lives in old_array,
    // which is destroyed only when this function returns, after the last access to other.
    std::unique_ptr<JsonArray> old_array = std::move(array_);
    kind_ = other.kind_;
    string_ = std::move(other.string_);
    integer_ = other.integer_;
    real_ = other.real_;
    boolean_ = other.boolean_;
    object_ = std::move(other.object_);
    array_ = std::move(other.array_);
    other.kind_ = JsonKind::kNull;
  }
  return *this;
}

JsonValue::~JsonValue() = default;

// Runs only from the copy constructor, where object_ and array_ are still null, so a payload that
// other lacks needs no reset. Each nested container copies its elements through the same
// constructor, so the depth of recursion follows the depth of the tree.
void JsonValue::CopyFrom(const JsonValue& other) {
  kind_ = other.kind_;
  string_ = other.string_;
  integer_ = other.integer_;
  real_ = other.real_;
  boolean_ = other.boolean_;
  if (other.object_) object_ = std::make_unique<JsonObject>(*other.object_);
  if (other.array_) array_ = std::make_unique<JsonArray>(*other.array_);
}

const std::string& JsonValue::string_value() const {
  return kind_ == JsonKind::kString ? string_ : EmptyString();
}

// No conversion between number kinds: a real 5.0 reads as 0 here, and an integer 5 reads as 0
// through real_value(). Check the kind where 0 is a meaningful value.
int32_t JsonValue::integer_value() const { return kind_ == JsonKind::kInteger ? integer_ : 0; }

double JsonValue::real_value() const { return kind_ == JsonKind::kReal ? real_ : 0; }

bool JsonValue::boolean_value() const { return kind_ == JsonKind::kBoolean && boolean_; }

// Null for any other kind, so one call both tests the kind and fetches the payload. The value
// keeps ownership, and the pointer must not be used after the value is assigned to or destroyed.
const JsonObject* JsonValue::object() const {
  return kind_ == JsonKind::kObject ? object_.get() : nullptr;
}

JsonObject* JsonValue::object() { return kind_ == JsonKind::kObject ? object_.get() : nullptr; }

const JsonArray* JsonValue::array() const {
  return kind_ == JsonKind::kArray ? array_.get() : nullptr;
}

JsonArray* JsonValue::array() { return kind_ == JsonKind::kArray ? array_.get() : nullptr; }

void JsonValue::WriteToStream(std::string* out) const {
  switch (kind_) {
    case JsonKind::kNull:
      out->append("null");
      break;
    case JsonKind::kString:
      AppendQuoted(out, string_);
      break;
    case JsonKind::kInteger: {
      // The longest int32_t text, -2147483648, takes 11 characters, so the conversion cannot run
      // out of room.
      char buf[16];
      auto result = std::to_chars(buf, buf + sizeof(buf), integer_);
      out->append(buf, result.ptr);
      break;
    }
    case JsonKind::kReal:
      AppendReal(out, real_);
      break;
    case JsonKind::kObject:
      // The dereference relies on the rule that kind kObject comes with a non-null object_; the
      // constructors and both assignments keep it, and the same holds for arrays.
      WriteJsonObject(out, *object_);
      break;
    case JsonKind::kArray:
      WriteJsonArray(out, *array_);
      break;
    case JsonKind::kBoolean:
      out->append(boolean_ ? "true" : "false");
      break;
  }
}

void WriteJsonObject(std::string* out, const JsonObject& object) {
  out->push_back('{');
  bool first = true;
  // Members appear in the container's own iteration order; nothing is sorted here.
  for (const auto& [name, value] : object) {
    if (!first) out->push_back(',');
    first = false;
    AppendQuoted(out, name);
    out->push_back(':');
    value.WriteToStream(out);
  }
  out->push_back('}');
}

void WriteJsonArray(std::string* out, const JsonArray& array) {
  out->push_back('[');
  bool first = true;
  for (const JsonValue& value : array) {
    // The comma goes before each element but the first, so none trails and an empty array is
    // written as [].
    if (!first) out->push_back(',');
    first = false;
    value.WriteToStream(out);
  }
  out->push_back(']');
}

void WriteJsonArrayCompact(std::string* out, const JsonArray& array) { WriteJsonArray(out, array); }

std::string JsonEscapeStringAll(std::string_view value) {
  std::string out;
  // Escaping never shortens the text, so the input size is a lower bound; the string grows if
  // escapes are added. The result has no surrounding quotes, so the caller supplies them.
  out.reserve(value.size());
  AppendEscaped(&out, value);
  return out;
}

}  // namespace vorn
