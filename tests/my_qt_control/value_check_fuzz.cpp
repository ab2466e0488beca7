// Random texts, cursors and limits for every typing check: each call must end,
// stay inside its text, return a cursor within the returned text and only the
// codes of its table.
#include "value_text_function.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Long texts only slow the run down: the checks work character by character.
constexpr size_t kMaxTextBytes = 160;

// Aborting makes the fuzzer keep the input as a crash, and unlike assert it still works when
// NDEBUG is defined.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// A cursor equal to the text length is valid: it stands behind the last character.
template <typename R>
void requireCursorInside(const R &r)
{
    require(r.cursor >= 0 && r.cursor <= r.text.size());
}

// Code 0 from a single-value check must come with an empty text. The highest code is 2 for plain
// text and 3 for numbers.
template <typename R>
void requireSingle(const R &r, int maxCode)
{
    requireCursorInside(r);
    require(r.code >= 0 && r.code <= maxCode);
    require(r.code != 0 || r.text.isEmpty());
}

// Lists may return code 0 with text left, as "AA -1" does for a range of 0 to 255, so that rule is
// not applied here.
template <typename R>
void requireList(const R &r)
{
    requireCursorInside(r);
    require(r.code >= 0 && r.code <= 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange<int>(0, 6);
    // Reaches past both ends of the text, so clipping is exercised too.
    const int cursor = in.ConsumeIntegralInRange<int>(-2, int(kMaxTextBytes) + 2);
    qint64 lo = in.ConsumeIntegral<int32_t>();
    qint64 hi = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeBool()) {
        lo = in.ConsumeIntegral<int64_t>();
        hi = in.ConsumeIntegral<int64_t>();
    }
    // With the bounds reversed no value could meet the range conditions below.
    if (lo > hi)
        std::swap(lo, hi);
    double flo = in.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
    double fhi = in.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
    if (flo > fhi)
        std::swap(flo, fhi);
    const int pn = in.ConsumeIntegralInRange<int>(-2, 12);
    const int minNum = in.ConsumeIntegralInRange<int>(-1, 8);
    const int maxNum = in.ConsumeIntegralInRange<int>(0, 10);
    // c_str() ends at the first zero byte, so a drawn string can still become empty; a space then
    // replaces it.
    QString delimiter = QString::fromUtf8(in.ConsumeRandomLengthString(3).c_str());
    if (delimiter.isEmpty())
        delimiter = QStringLiteral(" ");
    const std::string bytes = in.ConsumeRandomLengthString(kMaxTextBytes);
    const QString text = QString::fromUtf8(bytes.data(), int(bytes.size()));

    using F = ValueTextFunction;
    switch (which) {
    case 0:
        // The remainder keeps the lengths within -63 to 63 and may reverse them: 63 and 64 become
        // 63 and 0.
        requireSingle(F::checkAndGetEditStr(text, cursor, int(lo % 64), int(hi % 64)), 2);
        break;
    case 1: {
        const auto r = F::checkAndGetEditDec(text, cursor, lo, hi);
        requireSingle(r, 3);
        require(r.code != 1 || (lo <= r.value && r.value <= hi));
        break;
    }
    case 2: {
        const auto r = F::checkAndGetEditHex(text, cursor, lo, hi);
        requireSingle(r, 3);
        // In the hexadecimal check code 3 also promises a value in range: "1A2" up to 255 gives
        // code 3 and 26.
        require(r.code == 0 || r.code == 2 || (lo <= r.value && r.value <= hi));
        break;
    }
    case 3: {
        const auto r = F::checkAndGetEditFloat(text, cursor, flo, fhi, pn);
        requireSingle(r, 3);
        require(r.code != 1 || (flo <= r.value && r.value <= fhi));
        break;
    }
    case 4:
        requireList(F::checkAndGetEditDecs(text, cursor, lo, hi, delimiter, minNum, maxNum));
        break;
    case 5:
        requireList(F::checkAndGetEditHexs(text, cursor, lo, hi, delimiter, minNum, maxNum));
        break;
    default:
        requireList(
            F::checkAndGetEditFloats(text, cursor, flo, fhi, delimiter, minNum, maxNum, pn));
        break;
    }
    return 0;
}
