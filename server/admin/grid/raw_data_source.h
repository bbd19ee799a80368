// Row sources: where a grid reads its rows (WTL::CRawDataSource) and the
// vector-backed source every list uses (WTL::CRawDataSourceAsVectorImpl).
//
// A list owns its row source; the grid only points at it. Window thread
// only.

#ifndef VORN_SERVER_ADMIN_GRID_RAW_DATA_SOURCE_H_
#define VORN_SERVER_ADMIN_GRID_RAW_DATA_SOURCE_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "server/admin/grid/raw_data_field_def.h"

namespace vorn::WTL {

// Row indexes are 0-based; a bad index or a null definition makes every
// operation answer its "nothing" value without effect.
class CRawDataSource {
 public:
  virtual ~CRawDataSource() = default;
  virtual const void* GetRow(int32_t index) const = 0;
  virtual int32_t GetRowCount() const = 0;
  virtual int32_t InsertRow(int32_t, const void*) { return -1; }
  virtual int32_t AppendRow(const void*) { return -1; }
  virtual bool DeleteRow(int32_t) { return false; }
  virtual bool IsReadOnly() const { return true; }
  virtual void Clear() {}
  // A pointer to the text (into `buffer` or elsewhere), null for none.
  virtual const char16_t* GetCellText(int32_t, CRawDataFieldDef*, std::u16string&) {
    return nullptr;
  }
  virtual bool SetCellText(int32_t, CRawDataFieldDef*, const std::u16string&) { return false; }
  virtual bool GetCellIndex(int32_t, CRawDataFieldDef*, int32_t*) { return false; }
  virtual bool SetCellIndex(int32_t, CRawDataFieldDef*, int32_t) { return false; }
  virtual bool CanSetCellText(int32_t, CRawDataFieldDef*, const std::u16string&) { return true; }
  virtual bool CanSetCellIndex(int32_t, CRawDataFieldDef*, int32_t) { return true; }
};

// Rows held by value in load order. TOwner derives from this class and
// answers the text of virtual fields:
//   const char16_t* GetVirtualCellText(int32_t row, CRawDataFieldDef* def,
//                                      std::u16string& buffer);
// which is called only for an existing row.
template <class TOwner, class TRow>
class CRawDataSourceAsVectorImpl : public CRawDataSource {
 public:
  explicit CRawDataSourceAsVectorImpl(bool read_only) : m_bReadOnly(read_only) {}

  const void* GetRow(int32_t index) const override {
    return IsRow(index) ? &m_rows[static_cast<size_t>(index)] : nullptr;
  }
  int32_t GetRowCount() const override { return static_cast<int32_t>(m_rows.size()); }
  int32_t InsertRow(int32_t index, const void* record) override {
    if (index < 0 || index > GetRowCount()) return -1;
    // Appended and rotated into place (GCC 12 misreports vector::insert of
    // a small record as an overflow).
    m_rows.push_back(Copy(record));
    std::rotate(m_rows.begin() + index, m_rows.end() - 1, m_rows.end());
    return index;
  }
  int32_t AppendRow(const void* record) override {
    const int32_t count = GetRowCount();
    m_rows.push_back(Copy(record));
    return count;
  }
  bool DeleteRow(int32_t index) override {
    if (!IsRow(index)) return false;
    m_rows.erase(m_rows.begin() + index);
    return true;
  }
  bool IsReadOnly() const override { return m_bReadOnly; }
  void Clear() override { m_rows.clear(); }

  const char16_t* GetCellText(int32_t index, CRawDataFieldDef* def,
                              std::u16string& buffer) override {
    if (!IsRow(index) || !def) return nullptr;
    if (def->m_bVirtual) {
      return static_cast<TOwner*>(this)->GetVirtualCellText(index, def, buffer);
    }
    const void* record = &m_rows[static_cast<size_t>(index)];
    if (def->m_valueLabels.empty() || !def->m_bIndexValued) return def->GetText(record, buffer);
    int32_t i = 0;
    if (!def->GetIndex(record, &i)) return nullptr;
    // An index outside the labels shows as an empty cell, not as "none".
    if (i >= 0 && i < static_cast<int32_t>(def->m_valueLabels.size())) {
      buffer = def->m_valueLabels[static_cast<size_t>(i)];
    } else {
      buffer.clear();
    }
    return buffer.c_str();
  }
  bool SetCellText(int32_t index, CRawDataFieldDef* def, const std::u16string& text) override {
    if (!IsRow(index) || !def || def->m_bVirtual) return false;
    return def->SetText(&m_rows[static_cast<size_t>(index)], text.c_str(),
                        static_cast<int>(text.size()));
  }
  bool GetCellIndex(int32_t index, CRawDataFieldDef* def, int32_t* out) override {
    if (!IsRow(index) || !def || def->m_bVirtual) return false;
    return def->GetIndex(&m_rows[static_cast<size_t>(index)], out);
  }
  bool SetCellIndex(int32_t index, CRawDataFieldDef* def, int32_t list_index) override {
    if (!IsRow(index) || !def || def->m_bVirtual) return false;
    return def->SetIndex(&m_rows[static_cast<size_t>(index)], list_index);
  }

  std::vector<TRow> m_rows;
  bool m_bReadOnly;

 private:
  bool IsRow(int32_t index) const { return index >= 0 && index < GetRowCount(); }
  static TRow Copy(const void* record) {
    return record ? *static_cast<const TRow*>(record) : TRow();
  }
};

}  // namespace vorn::WTL

#endif  // VORN_SERVER_ADMIN_GRID_RAW_DATA_SOURCE_H_
