// Variant conversions between text, unsigned numbers and booleans, and the
// apartment calls.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/objbase.h"

namespace {

// The caller owns the string and ends it with VariantClear.
VARIANT Text(const wchar_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

// Takes the stored length, so surplus characters behind a terminator would show up in a
// comparison.
std::wstring TextOf(const VARIANT& v) { return std::wstring(v.bstrVal, SysStringLen(v.bstrVal)); }

TEST(VariantChangeType, TextToUnsignedNumbers) {
  struct Row {
    const wchar_t* text;
    VARTYPE vt;
    HRESULT hr;
    // Read only for rows that expect S_OK; the 0 in the failing rows is a filler.
    unsigned long long value;
  };
  // Most limits are tried from both sides, such as 255 and 256. 18446744073709551616 still parses
  // and fails only at the range check, while "1e400" is refused earlier because it has 401 integer
  // digits.
  const std::vector<Row> rows{
      {L"255", VT_UI1, S_OK, 255},
      {L"256", VT_UI1, DISP_E_OVERFLOW, 0},
      {L"-1", VT_UI1, DISP_E_OVERFLOW, 0},
      {L"  65535 ", VT_UI2, S_OK, 65535},
      {L"65536", VT_UI2, DISP_E_OVERFLOW, 0},
      {L"4294967295", VT_UI4, S_OK, 4294967295ull},
      {L"4,294,967,296", VT_UI4, DISP_E_OVERFLOW, 0},
      {L"1,000", VT_UINT, S_OK, 1000},
      {L"18446744073709551615", VT_UI8, S_OK, 18446744073709551615ull},
      {L"18446744073709551616", VT_UI8, DISP_E_OVERFLOW, 0},
      {L"+7", VT_UI4, S_OK, 7},
      {L"2.5", VT_UI4, S_OK, 2},  // halves go to the even neighbour
      {L"3.5", VT_UI4, S_OK, 4},
      {L"2.51", VT_UI4, S_OK, 3},
      {L"-0.4", VT_UI4, S_OK, 0},
      {L"1e3", VT_UI2, S_OK, 1000},
      {L"", VT_UI4, DISP_E_TYPEMISMATCH, 0},
      {L"   ", VT_UI4, DISP_E_TYPEMISMATCH, 0},
      {L"12abc", VT_UI4, DISP_E_TYPEMISMATCH, 0},
      {L"abc", VT_UINT, DISP_E_TYPEMISMATCH, 0},
      {L"1e", VT_UI4, DISP_E_TYPEMISMATCH, 0},
      {L"1e400", VT_UI8, DISP_E_OVERFLOW, 0},
  };
  for (const Row& row : rows) {
    VARIANT source = Text(row.text);
    VARIANT dest;
    VariantInit(&dest);
    EXPECT_EQ(VariantChangeType(&dest, &source, 0, row.vt), row.hr) << row.text;
    if (row.hr == S_OK) {
      EXPECT_EQ(dest.vt, row.vt);
      // Reads the member that belongs to the row's type; the last branch serves VT_UI4, the one
      // type left in the table.
      const unsigned long long got = row.vt == VT_UI1   ? dest.bVal
                                     : row.vt == VT_UI2 ? dest.uiVal
                                     : row.vt == VT_UI8 ? dest.ullVal
                                     : row.vt == VT_UINT ? dest.uintVal
                                                        : dest.ulVal;
      EXPECT_EQ(got, row.value) << row.text;
    } else {
      EXPECT_EQ(dest.vt, VT_EMPTY) << row.text;  // left as it was
    }
    // The conversion does not take over the source's text, so source and dest are each cleared.
    VariantClear(&source);
    VariantClear(&dest);
  }
}

TEST(VariantChangeType, NumbersAndBooleansToTextAndBack) {
  struct Row {
    VARIANT source;
    USHORT flags;
    const wchar_t* text;
  };
  // Above INT64_MAX on purpose: handled as a signed 64-bit number it would print as -1.
  VARIANT big{};
  big.vt = VT_UI8;
  big.ullVal = 18446744073709551615ull;
  VARIANT small{};
  small.vt = VT_UI1;
  small.bVal = 7;
  VARIANT yes{};
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  VARIANT no{};
  no.vt = VT_BOOL;
  no.boolVal = VARIANT_FALSE;
  VARIANT negative{};
  negative.vt = VT_I4;
  negative.lVal = -42;
  // The same boolean appears with and without a flag, since the flag alone decides between number
  // and word.
  const std::vector<Row> rows{
      {big, 0, L"18446744073709551615"}, {small, 0, L"7"},           {negative, 0, L"-42"},
      {yes, 0, L"-1"},                   {no, 0, L"0"},              {yes, VARIANT_ALPHABOOL, L"True"},
      {no, VARIANT_ALPHABOOL, L"False"}, {yes, VARIANT_LOCALBOOL, L"True"},
  };
  for (const Row& row : rows) {
    VARIANT dest;
    VariantInit(&dest);
    // Stops the test on failure, because the text read below exists only after a successful
    // conversion.
    ASSERT_EQ(VariantChangeType(&dest, &row.source, row.flags, VT_BSTR), S_OK) << row.text;
    EXPECT_EQ(dest.vt, VT_BSTR);
    EXPECT_EQ(TextOf(dest), row.text);
    VariantClear(&dest);
  }

  struct BoolRow {
    const wchar_t* text;
    HRESULT hr;
    VARIANT_BOOL value;
  };
  // "2" shows that any nonzero number is true, "" that empty text is not false, and "Truth" that a
  // shared beginning is not enough.
  const std::vector<BoolRow> bools{
      {L"True", S_OK, VARIANT_TRUE},  {L"false", S_OK, VARIANT_FALSE}, {L" TRUE ", S_OK, VARIANT_TRUE},
      {L"-1", S_OK, VARIANT_TRUE},    {L"0", S_OK, VARIANT_FALSE},     {L"2", S_OK, VARIANT_TRUE},
      {L"yes", DISP_E_TYPEMISMATCH, 0}, {L"", DISP_E_TYPEMISMATCH, 0}, {L"Truth", DISP_E_TYPEMISMATCH, 0},
  };
  for (const BoolRow& row : bools) {
    VARIANT v = Text(row.text);
    // In place: the text is replaced by the boolean.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BOOL), row.hr) << row.text;
    if (row.hr == S_OK) {
      EXPECT_EQ(v.vt, VT_BOOL);
      EXPECT_EQ(v.boolVal, row.value) << row.text;
    } else {
      // After a failure the text must still be there, which holds because VariantChangeType clears
      // dest only once Convert has succeeded.
      EXPECT_EQ(v.vt, VT_BSTR);
      EXPECT_EQ(TextOf(v), row.text);
    }
    VariantClear(&v);
  }

  // Numbers and booleans among themselves; nothing to convert from VT_NULL.
  VARIANT dest;
  // Reused for the calls below without clearing: the successful ones store only a number or a
  // boolean, so there is no string to free.
  VariantInit(&dest);
  EXPECT_EQ(VariantChangeType(&dest, &yes, 0, VT_UI4), DISP_E_OVERFLOW);  // true is -1
  EXPECT_EQ(VariantChangeType(&dest, &yes, 0, VT_I2), S_OK);
  EXPECT_EQ(dest.iVal, -1);
  EXPECT_EQ(VariantChangeType(&dest, &big, 0, VT_UI4), DISP_E_OVERFLOW);
  // 7 becomes VARIANT_TRUE, which is -1, rather than keeping its own value.
  EXPECT_EQ(VariantChangeType(&dest, &small, 0, VT_BOOL), S_OK);
  EXPECT_EQ(dest.boolVal, VARIANT_TRUE);
  VARIANT null{};
  null.vt = VT_NULL;
  EXPECT_EQ(VariantChangeType(&dest, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // RangeOf has no entry for 0x4000, so the target type is refused before the source is read.
  EXPECT_EQ(VariantChangeType(&dest, &small, 0, 0x4000), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(nullptr, &small, 0, VT_BSTR), E_INVALIDARG);
}

TEST(CoInitializeEx, JoinsAreCountedPerThreadAndModel) {
  // A new thread starts with a count of 0, whatever earlier tests did on the main thread.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // The refused call adds nothing, so the count is 2 and the two CoUninitialize calls below
    // bring it to 0.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // all joins ended: a new model
    CoUninitialize();
    CoUninitialize();  // one too many does nothing
  }).join();
  // Another thread has its own apartment.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // Brings this thread's count back to 0, so a later test on it starts without a join.
  CoUninitialize();
}

}  // namespace
