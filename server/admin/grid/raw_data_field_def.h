// Field definitions: what one column of a list shows and how its cells get
// their text (WTL::CRawDataFieldDef, WTL::CVirtualFieldDef), and a list's
// table of them (WTL::CRawDataFieldDefs).
//
// Ownership: a CRawDataFieldDefs owns its definitions and deletes them with
// itself; grids and row sources only point at them. Window thread only.

#ifndef VORN_SERVER_ADMIN_GRID_RAW_DATA_FIELD_DEF_H_
#define VORN_SERVER_ADMIN_GRID_RAW_DATA_FIELD_DEF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/admin/grid/data_converter.h"

namespace vorn::WTL {

// Alignment of titles and cell texts.
constexpr int32_t kAlignLeft = 0;
constexpr int32_t kAlignRight = 1;
constexpr int32_t kAlignCenter = 2;

class CRawDataFieldDef {
 public:
  CRawDataFieldDef(const char16_t* title, int32_t field_number);
  virtual ~CRawDataFieldDef() = default;
  CRawDataFieldDef(const CRawDataFieldDef&) = delete;
  CRawDataFieldDef& operator=(const CRawDataFieldDef&) = delete;

  // Typed access to the field of a row record; the defaults answer "no".
  virtual bool SetIndex(void* record, int32_t list_index);
  virtual bool SetText(void* record, const char16_t* text, int length);
  virtual bool GetIndex(const void* record, int32_t* out);
  virtual const char16_t* GetText(const void* record, std::u16string& buffer);
  // Appends the leaf definitions (a plain definition: itself).
  virtual void CollectFields(std::vector<CRawDataFieldDef*>& out);
  virtual bool HasSubFields() const { return false; }
  virtual void GetSubFields(std::vector<CRawDataFieldDef*>& out) { out.clear(); }

  CRawDataFieldDef* SetWidth(int32_t width) {
    m_nWidth = width;
    return this;
  }
  CRawDataFieldDef* SetMinWidth(int32_t width) {
    m_nMinWidth = width;
    return this;
  }
  CRawDataFieldDef* SetAlign(int32_t align) {
    m_nAlign = align;
    return this;
  }

  CFieldDisplayFormat m_format;
  CFieldDisplayFormat* m_pFormat = &m_format;
  CDataConverter* m_pConverter;
  int32_t m_nField;
  std::u16string m_strTitle;
  int32_t m_nMaxWidth = -1;  // -1: none
  int32_t m_nMinWidth = -1;  // -1: none
  int32_t m_nWidth = 100;    // pixels
  int32_t m_nHeaderAlign = kAlignCenter;
  int32_t m_nAlign = kAlignLeft;
  int32_t m_nBoxKind = 0;
  std::vector<std::u16string> m_valueLabels;
  bool m_bIndexValued = false;
  bool m_bReadOnly = false;
  bool m_bVirtual = false;
  bool m_bSelectable = true;
  bool m_bCustomEditor = false;
};

// A field whose text the list computes from the row record.
class CVirtualFieldDef : public CRawDataFieldDef {
 public:
  CVirtualFieldDef(const char16_t* title, int32_t field_number);
};

// Allocates a virtual field; the caller (a field table) owns it.
CVirtualFieldDef* CreateVirtualField(const char16_t* title, int32_t field_number);

// A list's field table. BuildFields builds the definitions on its first
// call and answers the same null-terminated array on every later one.
class CRawDataFieldDefs {
 public:
  CRawDataFieldDefs() = default;
  virtual ~CRawDataFieldDefs();
  CRawDataFieldDefs(const CRawDataFieldDefs&) = delete;
  CRawDataFieldDefs& operator=(const CRawDataFieldDefs&) = delete;

  virtual CRawDataFieldDef** BuildFields() = 0;

 protected:
  // Entries, then one null terminator once built.
  std::vector<CRawDataFieldDef*> m_fields;
};

// One column of a field table: title, width, minimum width (0: none) and
// cell alignment.
struct FieldColumn {
  const char16_t* title;
  int32_t width;
  int32_t min_width;
  int32_t align;
};

// A field table built from a fixed list of columns, numbered 1, 2, 3, ...
// in order, all virtual.
class CFieldTable : public CRawDataFieldDefs {
 public:
  explicit CFieldTable(std::vector<FieldColumn> columns) : columns_(std::move(columns)) {}
  CRawDataFieldDef** BuildFields() override;
  int build_count() const { return build_count_; }

 private:
  std::vector<FieldColumn> columns_;
  int build_count_ = 0;
};

}  // namespace vorn::WTL

#endif  // VORN_SERVER_ADMIN_GRID_RAW_DATA_FIELD_DEF_H_
