// Row sources, field definitions, value conversion, columns and header
// items, without a window where none is needed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid_fixture.h"
#include "server/admin/grid/data_converter.h"
#include "server/admin/grid/grid_header.h"
#include "server/admin/grid/raw_data_source.h"

namespace vorn::WTL::test {
namespace {

// Both parsers take an optional single minus and then digits only. The accepted range is
// symmetric, so the most negative value of each width fails: -2147483648 is refused as 32-bit but
// parses as 64-bit.
TEST(DataConverterTest, ParseInt32AndInt64) {
  struct Case {
    std::u16string text;
    bool ok32;
    int32_t value32;
    bool ok64;
    int64_t value64;
  };
  const Case cases[] = {
      {u"42", true, 42, true, 42},
      {u"-0", true, 0, true, 0},
      {u"007", true, 7, true, 7},
      {u"", false, 0, false, 0},
      {u"-", false, 0, false, 0},
      {u"12a", false, 0, false, 0},
      {u"+5", false, 0, false, 0},
      {u" 5", false, 0, false, 0},
      {u"--5", false, 0, false, 0},
      {u"2147483647", true, 2147483647, true, 2147483647},
      {u"-2147483647", true, -2147483647, true, -2147483647},
      {u"2147483648", false, 0, true, 2147483648LL},
      {u"-2147483648", false, 0, true, -2147483648LL},
      // Wraps to a positive 32-bit value; must still fail.
      {u"5000000000", false, 0, true, 5000000000LL},
      {u"9223372036854775807", false, 0, true, 9223372036854775807LL},
      {u"9223372036854775808", false, 0, false, 0},
      {u"-9223372036854775808", false, 0, false, 0},
  };
  const CDataConverter& conv = TheDataConverter();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // The output is compared only after a successful parse, so these tests do not fix what it
    // holds after a failure.
    int32_t v32 = 99;
    EXPECT_EQ(conv.ParseInt32(&v32, c.text), c.ok32);
    if (c.ok32) {
      EXPECT_EQ(v32, c.value32);
    }
    int64_t v64 = 99;
    EXPECT_EQ(conv.ParseInt64(&v64, c.text), c.ok64);
    if (c.ok64) {
      EXPECT_EQ(v64, c.value64);
    }
    // The (pointer, length) forms agree and stop at the length.
    const std::u16string padded = c.text + u"junk";
    // For "42" the buffer is "42junk" with length 2, so reading past the length would meet the j
    // and fail. Only the return value is compared here.
    int32_t p32 = 0;
    EXPECT_EQ(conv.ParseInt32(&p32, padded.c_str(), static_cast<int>(c.text.size())), c.ok32);
  }
}

TEST(DataConverterTest, ParseReal) {
  struct Case {
    std::u16string text;
    bool ok;
    double value;
  };
  // The real parser is looser than the integer ones: a repeated minus is accepted, and "1.5.5"
  // gives 2.0, which equals 1 + 0.5 + 0.5. At least one digit is needed, and exponents and a
  // trailing minus are refused.
  const Case cases[] = {
      {u"-1.25", true, -1.25}, {u"1.5.5", true, 2.0}, {u".5", true, 0.5},    {u"3", true, 3},
      {u".", false, 0},        {u"-", false, 0},      {u"3-", false, 0},     {u"", false, 0},
      {u"1e5", false, 0},      {u"--2", true, -2},    {u"0.05", true, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    double v = 99;
    EXPECT_EQ(TheDataConverter().ParseReal(&v, c.text), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

TEST(DataConverterTest, DatesAndNumberFormats) {
  // Starting with "old" shows that each call replaces the buffer's text instead of appending to
  // it.
  std::u16string buffer = u"old";
  const CDataConverter& conv = TheDataConverter();
  // FieldDate is filled as day, month, year. A zero cuts the text at that part: no day leaves
  // "2012/3", no month leaves the year even though a day is set, and no year leaves nothing.
  EXPECT_EQ(std::u16string(conv.DateToText(buffer, FieldDate{5, 3, 2012})), u"2012/3/5");
  EXPECT_EQ(std::u16string(conv.DateToText(buffer, FieldDate{0, 3, 2012})), u"2012/3");
  EXPECT_EQ(std::u16string(conv.DateToText(buffer, FieldDate{5, 0, 2012})), u"2012");
  EXPECT_EQ(std::u16string(conv.DateToText(buffer, FieldDate{5, 3, 0})), u"");

  CFieldDisplayFormat format;
  EXPECT_EQ(std::u16string(format.FormatReal(buffer, 3.14159)), u"3.14");
  EXPECT_EQ(std::u16string(format.FormatInt(buffer, -42)), u"-42");
  // The same format object is changed step by step, so earlier settings carry over. Width is a
  // minimum, padded on the left: "3.142" has five characters and gets three spaces to reach 8.
  format.width = 8;
  format.precision = 3;
  EXPECT_EQ(std::u16string(format.FormatReal(buffer, 3.14159)), u"   3.142");
  format.width = 6;
  EXPECT_EQ(std::u16string(format.FormatInt(buffer, 42)), u"    42");
  // A negative precision falls back to six decimals. The width is still 6, yet the eight
  // characters of "1.500000" are kept whole.
  format.precision = -1;
  EXPECT_EQ(std::u16string(format.FormatReal(buffer, 1.5)), u"1.500000");
}

// A plain (not virtual) field read from the record: an int list index.
struct IndexRow {
  int32_t index = 0;
  // False makes CIndexField::GetIndex fail, which gives CellTextRule a row whose index cannot be
  // read.
  bool readable = true;
};
class CIndexField : public CRawDataFieldDef {
 public:
  CIndexField() : CRawDataFieldDef(u"Kind", 1) {}
  bool GetIndex(const void* record, int32_t* out) override {
    const auto* row = static_cast<const IndexRow*>(record);
    if (!row->readable) return false;
    *out = row->index;
    return true;
  }
  // A fixed text, different from the labels and from the source's own text, so a test can tell
  // which path produced the cell.
  const char16_t* GetText(const void*, std::u16string&) override { return u"plain"; }
};
class CIndexSource : public CRawDataSourceAsVectorImpl<CIndexSource, IndexRow> {
 public:
  CIndexSource() : CRawDataSourceAsVectorImpl(false) {}
  const char16_t* GetVirtualCellText(int32_t, CRawDataFieldDef*, std::u16string&) {
    // Counts the calls so that a test can prove plain fields do not come through here.
    ++asked;
    return u"from the list";
  }
  int asked = 0;
};

TEST(RawDataSourceTest, RowOperations) {
  CIndexSource source;
  // A null record appends a default-built row, which is why row 0 reads index 0 below. The return
  // value is the new row's index.
  EXPECT_EQ(source.AppendRow(nullptr), 0);
  const IndexRow two{2, true};
  EXPECT_EQ(source.AppendRow(&two), 1);
  EXPECT_EQ(source.InsertRow(2, &two), 2);  // index = count appends
  // With three rows the valid insert positions are 0 to 3. A refused insert returns -1 and leaves
  // the count at 3.
  EXPECT_EQ(source.InsertRow(4, &two), -1);
  EXPECT_EQ(source.InsertRow(-1, &two), -1);
  EXPECT_EQ(source.GetRowCount(), 3);
  EXPECT_EQ(static_cast<const IndexRow*>(source.GetRow(0))->index, 0);
  EXPECT_EQ(source.GetRow(3), nullptr);
  EXPECT_EQ(source.GetRow(-1), nullptr);
  EXPECT_FALSE(source.DeleteRow(3));
  EXPECT_TRUE(source.DeleteRow(0));
  EXPECT_EQ(source.GetRowCount(), 2);
  EXPECT_FALSE(source.IsReadOnly());
  source.Clear();
  EXPECT_EQ(source.GetRowCount(), 0);
}

TEST(RawDataSourceTest, CellTextRule) {
  CIndexSource source;
  // With two labels, the rows cover a valid index, one past the labels, a negative one and one
  // that cannot be read.
  const IndexRow rows[] = {{1, true}, {7, true}, {-1, true}, {0, false}};
  for (const IndexRow& r : rows) source.AppendRow(&r);
  CIndexField field;
  field.m_valueLabels = {u"zero", u"one"};
  std::u16string buffer;
  // Maps null to a visible marker, because null and empty text mean different things here and a
  // string must not be built from a null pointer.
  auto text = [&](int row, CRawDataFieldDef* def) {
    const char16_t* t = source.GetCellText(row, def, buffer);
    return t ? std::u16string(t) : std::u16string(u"<null>");
  };
  // Labels shown only for an index-valued field.
  EXPECT_EQ(text(0, &field), u"plain");
  field.m_bIndexValued = true;
  EXPECT_EQ(text(0, &field), u"one");
  EXPECT_EQ(text(1, &field), u"");  // outside the labels: empty, not null
  EXPECT_EQ(text(2, &field), u"");
  EXPECT_EQ(text(3, &field), u"<null>");  // the index cannot be read
  // Only rows 0 to 3 exist, so this row is past the end; a missing field definition gives null in
  // the same way.
  EXPECT_EQ(text(4, &field), u"<null>");
  EXPECT_EQ(text(0, nullptr), u"<null>");
  // A virtual field asks the list, labels or not.
  CVirtualFieldDef virt(u"V", 2);
  virt.m_valueLabels = {u"zero"};
  virt.m_bIndexValued = true;
  EXPECT_EQ(text(0, &virt), u"from the list");
  // Exactly one call: the lookups through the plain field above never reached the list's own text
  // function.
  EXPECT_EQ(source.asked, 1);
  // Virtual fields are not written or read as indexes.
  int32_t out = 0;
  EXPECT_FALSE(source.GetCellIndex(0, &virt, &out));
  EXPECT_FALSE(source.SetCellText(0, &virt, u"x"));
  EXPECT_TRUE(source.GetCellIndex(0, &field, &out));
  EXPECT_EQ(out, 1);
}

TEST(FieldTableTest, BuildsOnceWithDefaults) {
  CFieldTable table({{u"Name", 120, 50, kAlignLeft}, {u"Count", 80, 0, kAlignRight}});
  CRawDataFieldDef** first = table.BuildFields();
  CRawDataFieldDef** second = table.BuildFields();
  // The second call must hand back the same array, so field pointers taken earlier stay usable.
  EXPECT_EQ(first, second);
  EXPECT_EQ(table.build_count(), 1);
  ASSERT_NE(first[0], nullptr);
  ASSERT_NE(first[1], nullptr);
  // The array ends with a null entry, so two columns need three slots.
  EXPECT_EQ(first[2], nullptr);
  // Field numbers start at 1, and CTestSource subtracts 1 to find the cell.
  EXPECT_EQ(first[0]->m_nField, 1);
  EXPECT_EQ(first[1]->m_nField, 2);
  EXPECT_TRUE(first[0]->m_bVirtual);
  EXPECT_EQ(first[0]->m_nWidth, 120);
  EXPECT_EQ(first[0]->m_nMinWidth, 50);
  // A minimum width of 0 in the table is stored as -1, while 50 is kept as given.
  EXPECT_EQ(first[1]->m_nMinWidth, -1);
  EXPECT_EQ(first[1]->m_nAlign, kAlignRight);
  EXPECT_EQ(first[0]->m_nHeaderAlign, kAlignCenter);
  EXPECT_EQ(first[0]->m_nMaxWidth, -1);
  EXPECT_TRUE(first[0]->m_bSelectable);
  // Each field formats through its own format object, but the converter is the shared one.
  EXPECT_EQ(first[0]->m_pFormat, &first[0]->m_format);
  EXPECT_EQ(first[0]->m_pConverter, &TheDataConverter());
  CRawDataFieldDef plain(nullptr, 3);
  EXPECT_EQ(plain.m_strTitle, u"");
  EXPECT_FALSE(plain.m_bVirtual);
}

TEST(GridColumnTest, WidthLimits) {
  CGridColumns columns;
  CGridColumn* c = columns.AddColumn();
  EXPECT_EQ(c->m_nWidth, 64);
  // Limits apply at once and to each other: widths are held between the minimum and maximum, and
  // both limits stay within 0 to 10000.
  c->SetMinWidth(50);
  c->SetWidth(5);
  EXPECT_EQ(c->m_nWidth, 50);
  c->SetWidth(20000);
  EXPECT_EQ(c->m_nWidth, 10000);
  c->SetMinWidth(-3);
  EXPECT_EQ(c->m_nMinWidth, 0);
  c->SetMaxWidth(15000);
  EXPECT_EQ(c->m_nMaxWidth, 10000);
  c->SetMaxWidth(300);
  EXPECT_EQ(c->m_nWidth, 300);  // lowering the maximum narrows the column
  c->SetMinWidth(400);
  EXPECT_EQ(c->m_nMinWidth, 300);  // above the maximum: the maximum
  // Both limits stand at 300 here, so they must be relaxed before the width can be set to 100.
  c->SetMaxWidth(10000);
  c->SetMinWidth(0);
  c->SetWidth(100);
  c->SetMinWidth(150);
  EXPECT_EQ(c->m_nWidth, 150);  // raising the minimum widens it
  c->m_bVisible = false;
  EXPECT_EQ(c->GetEffectiveWidth(), 0);
  EXPECT_EQ(columns.Get(1), nullptr);
  EXPECT_EQ(columns.Get(-1), nullptr);
}

// Header items need a window system for the header's colour only.
class HeaderItemTest : public ::testing::Test {
 protected:
  // As a fixture member it is built before the test body and outlives the headers and grids
  // declared there.
  win::CScopedWindowSystem system;
};

TEST_F(HeaderItemTest, FlatLayoutAndNumbering) {
  CGridHeader header(nullptr);
  CGridHeaderItemList& items = header.m_items;
  for (int w : {100, 80, 50}) items.AddItem()->m_nWidth = w;
  EXPECT_EQ(items.GetItem(-1), nullptr);
  EXPECT_EQ(items.GetItem(3), nullptr);
  EXPECT_EQ(items.GetDepth(), 0);
  EXPECT_EQ(items.GetTotalWidth(), 230);
  // Only the left, top and bottom edges matter here; the right edge is 0, yet the items run on to
  // 230 by their own widths.
  items.LayOutItems(win::RECT{0, 0, 0, 17});
  int32_t counter = 0;
  // The counter is passed by reference and ends at the number of columns handed out.
  items.NumberColumns(counter);
  EXPECT_EQ(counter, 3);
  const win::RECT expected[] = {{0, 0, 100, 17}, {100, 0, 180, 17}, {180, 0, 230, 17}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items.GetItem(i)->m_rcItem, expected[i]) << i;
    EXPECT_EQ(items.GetItem(i)->m_nColumn, i);
  }
  // A negative width is ignored, not clamped to 0.
  items.GetItem(0)->SetWidth(-5);
  EXPECT_EQ(items.GetItem(0)->m_nWidth, 100);
  // No grid: no scrolled rectangle.
  EXPECT_EQ(items.GetItem(0)->GetRect(), (win::RECT{0, 0, 0, 0}));
}

TEST_F(HeaderItemTest, SubItems) {
  CGridHeader header(nullptr);
  // This is the height of one header row, so the 34 passed to the layout below splits into a
  // parent row and a child row of 17 each.
  header.m_nHeight = 17;
  CGridHeaderItem* parent = header.m_items.AddItem();
  parent->AddChild()->m_nWidth = 40;
  parent->AddChild()->m_nWidth = 60;
  EXPECT_EQ(parent->GetWidth(), 100);
  EXPECT_EQ(header.m_items.GetDepth(), 1);
  EXPECT_EQ(parent->m_children.GetItem(1)->GetLevel(), 1);
  header.m_items.LayOutItems(win::RECT{0, 0, 0, 34});
  int32_t counter = 0;
  header.m_items.NumberColumns(counter);
  EXPECT_EQ(parent->m_rcItem, (win::RECT{0, 0, 100, 17}));
  EXPECT_EQ(parent->m_children.GetItem(0)->m_rcItem, (win::RECT{0, 17, 40, 34}));
  EXPECT_EQ(parent->m_children.GetItem(1)->m_rcItem, (win::RECT{40, 17, 100, 34}));
  // Only the leaves use up numbers, 0 and 1; the parent carries that of its last child.
  EXPECT_EQ(parent->m_nColumn, 1);
  EXPECT_EQ(parent->GetLastVisibleColumn(), 1);
  // Level -1 finds the leaf over the column, and level 0 finds the top item above it.
  EXPECT_EQ(header.m_items.FindItem(0, -1), parent->m_children.GetItem(0));
  EXPECT_EQ(header.m_items.FindItem(1, 0), parent);
  EXPECT_EQ(header.m_items.FindItem(2, -1), nullptr);
}

TEST_F(HeaderItemTest, GridKeepsOneItemPerColumn) {
  CTestList grid(nullptr, nullptr);
  for (int i = 0; i < 8; ++i) grid.GetColumns().AddColumn()->SetWidth(10 + i);
  CGridHeaderItemList& items = grid.GetHeader().m_items;
  ASSERT_EQ(items.GetCount(), 8);
  CGridHeaderItem* first = items.GetItem(0);
  EXPECT_EQ(items.GetItem(7)->GetWidth(), 17);  // a leaf answers its column's width
  // The seven columns before it are 10 to 16 wide, which sums to 91, and 91 + 17 gives the right
  // edge.
  EXPECT_EQ(items.GetItem(7)->m_rcItem, (win::RECT{91, 0, 108, 17}));
  grid.GetColumn(3)->m_bVisible = false;
  EXPECT_EQ(items.GetItem(3)->GetWidth(), 0);
  EXPECT_FALSE(items.GetItem(3)->IsVisible());
  // Shrink the columns from 8 to 6: the items of columns 6 and 7 go.
  grid.GetColumns().Clear();
  for (int i = 0; i < 6; ++i) grid.GetColumns().AddColumn();
  ASSERT_EQ(items.GetCount(), 6);
  // The same pointer is expected, so the header must keep its surviving items across Clear and the
  // new columns instead of building them again.
  EXPECT_EQ(items.GetItem(0), first);
  EXPECT_EQ(items.GetItem(5)->m_nColumn, 5);
}

}  // namespace
}  // namespace vorn::WTL::test
