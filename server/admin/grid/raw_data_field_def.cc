/*
 * Turns a fixed list of columns into heap-allocated virtual fields on first request and deletes
 * them with the table. The plain definition's accessors refuse every request, so the text of a
 * virtual field has to come from the row source instead.
 */
#include "server/admin/grid/raw_data_field_def.h"

namespace vorn::WTL {

CRawDataFieldDef::CRawDataFieldDef(const char16_t* title, int32_t field_number)
    : m_pConverter(&TheDataConverter()), m_nField(field_number), m_strTitle(title ? title : u"") {}

bool CRawDataFieldDef::SetIndex(void*, int32_t) { return false; }
bool CRawDataFieldDef::SetText(void*, const char16_t*, int) { return false; }
bool CRawDataFieldDef::GetIndex(const void*, int32_t*) { return false; }
const char16_t* CRawDataFieldDef::GetText(const void*, std::u16string&) { return nullptr; }
void CRawDataFieldDef::CollectFields(std::vector<CRawDataFieldDef*>& out) { out.push_back(this); }

CVirtualFieldDef::CVirtualFieldDef(const char16_t* title, int32_t field_number)
    : CRawDataFieldDef(title, field_number) {
  m_bVirtual = true;
}

CVirtualFieldDef* CreateVirtualField(const char16_t* title, int32_t field_number) {
  return new CVirtualFieldDef(title, field_number);
}

CRawDataFieldDefs::~CRawDataFieldDefs() {
  // The null terminator goes through this loop too; deleting a null pointer does nothing.
  for (CRawDataFieldDef* def : m_fields) delete def;
}

CRawDataFieldDef** CFieldTable::BuildFields() {
  // An empty column list still leaves the terminator in m_fields, so it is built only once as
  // well.
  if (m_fields.empty()) {
    ++build_count_;
    int32_t number = 1;
    for (const FieldColumn& c : columns_) {
      CRawDataFieldDef* def = CreateVirtualField(c.title, number++);
      m_fields.push_back(def);
      def->SetWidth(c.width)->SetMinWidth(c.min_width > 0 ? c.min_width : -1)->SetAlign(c.align);
    }
    m_fields.push_back(nullptr);
  }
  return m_fields.data();
}

}  // namespace vorn::WTL
