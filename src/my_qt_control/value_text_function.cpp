/*
 * Turns numbers into text and back, and repairs text under edit by deleting characters around the
 * cursor until the rest is acceptable. The single checks repeat the same round of test and
 * deletionStep, then return a code with the corrected text and cursor: 1 for acceptable, 2 for
 * short of a minimum, 3 for a result with a reservation such as a lone minus or a trimmed digit, 0
 * for no acceptable result. The list checks hand a single check to checkList, which cuts the text
 * near the cursor, has checkPart break each side into values and joins both results. No state is
 * kept between calls.
 */
#include "value_text_function.h"

#include "float_text.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Callers may pass any position: -1 becomes 0 and a position past the end becomes the text length,
// so later removals stay inside the text.
int clipCursor(int pos, const QString &text)
{
    return std::clamp(pos, 0, int(text.size()));
}

// Counts zeros among the first `limit` characters. The limit must not exceed the text length,
// because at() does not accept an index past the end.
int leadingZeros(const QString &text, int limit)
{
    int k = 0;
    while (k < limit && text.at(k) == QLatin1Char('0'))
        ++k;
    return k;
}

// Bounds of `text` without surrounding white space: [begin, end).
void trimBounds(const QString &text, int &begin, int &end)
{
    // For an empty or all-blank text both bounds meet, so callers must test begin < end before
    // reading a character.
    begin = 0;
    end = int(text.size());
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
}

// Only ASCII digits count, unlike QChar::isDigit, which also takes digits of other scripts.
// Anything that is not a digit of the base gives -1.
int digitValue(QChar ch, int base)
{
    const ushort u = ch.unicode();
    int d = -1;
    if (u >= '0' && u <= '9')
        d = u - '0';
    else if (base == 16 && u >= 'a' && u <= 'f')
        d = u - 'a' + 10;
    else if (base == 16 && u >= 'A' && u <= 'F')
        d = u - 'A' + 10;
    return d;
}

// An integer text; a value beyond 64 bits is kept saturated and flagged, so it
// compares as lying beyond any limit on its side.
struct ParsedInt
{
    // False for a malformed text; the other fields mean something only when this is set.
    bool ok = false;
    bool overflow = false;
    qint64 value = 0;

    bool inRange(qint64 lo, qint64 hi) const { return !overflow && lo <= value && value <= hi; }
    // A saturated value is the lowest or highest qint64, so its sign alone tells which side the
    // number overflowed to.
    bool below(qint64 lo) const { return overflow ? value < 0 : value < lo; }
};

// Reads optional white space, sign and, in base 16, a 0x prefix, then insists that every remaining
// character is a digit. Overflow is reported separately from a malformed text so that the edit
// checks can still compare the number with their limits.
ParsedInt parseInteger(const QString &text, int base)
{
    ParsedInt r;
    int i = 0;
    int end = 0;
    trimBounds(text, i, end);
    bool negative = false;
    if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // The prefix is skipped only when something follows it. A bare "0x" keeps its x, which then
    // fails as a digit, so the text is not a number.
    if (base == 16 && end - i > 2 && text.at(i) == QLatin1Char('0')
        && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X')))
        i += 2;
    if (i >= end)
        return r;
    quint64 magnitude = 0;
    bool wide = false;
    for (; i < end; ++i) {
        const int d = digitValue(text.at(i), base);
        if (d < 0)
            return r;
        // Tests before multiplying, since the product itself could wrap around. The loop goes on
        // after an overflow because a later bad character must still make the text malformed, and
        // `wide` is never cleared again.
        if (magnitude > (std::numeric_limits<quint64>::max() - quint64(d)) / quint64(base))
            wide = true;
        else
            magnitude = magnitude * quint64(base) + quint64(d);
    }
    r.ok = true;
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    if (negative) {
        // The negative side reaches one further than the positive: -9223372036854775808 fits,
        // while the same magnitude without a sign overflows. That lowest value is assigned
        // directly because its magnitude has no positive qint64 to negate.
        r.overflow = wide || magnitude > maxPositive + 1;
        r.value = r.overflow || magnitude == maxPositive + 1 ? std::numeric_limits<qint64>::min()
                                                             : -qint64(magnitude);
    } else {
        r.overflow = wide || magnitude > maxPositive;
        r.value = r.overflow ? std::numeric_limits<qint64>::max() : qint64(magnitude);
    }
    return r;
}

bool isDigit(QChar ch)
{
    return ch.unicode() >= '0' && ch.unicode() <= '9';
}

// A decimal fraction: sign, digits with at most one point (at least one
// digit), optional exponent; white space around it is allowed.
bool isFraction(const QString &text)
{
    // "5." and ".5" both pass, as one digit on either side of the point is enough, while "." and
    // "1e" do not.
    int i = 0;
    int end = 0;
    trimBounds(text, i, end);
    if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    int digits = 0;
    bool point = false;
    for (; i < end; ++i) {
        const QChar ch = text.at(i);
        if (isDigit(ch))
            ++digits;
        else if (ch == QLatin1Char('.') && !point)
            point = true;
        else
            break;
    }
    if (digits == 0)
        return false;
    if (i < end && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
            ++i;
        int expDigits = 0;
        while (i < end && isDigit(text.at(i))) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // A character that stopped the digit loop, such as the second point of "1.2.3", leaves `i`
    // short of the end and refuses the text.
    return i == end;
}

// Decimal exponent of the first significant digit of a fraction text without
// sign (0.05e3 gives 1); only used to tell overflow from underflow.
long long leadingExponent(const std::string &body)
{
    // Both searches may find nothing. The minimum then puts the exponent mark at the end of the
    // text and the point where the whole digits stop, so "250" needs no special case and gives 2.
    const size_t expAt = std::min(body.find_first_of("eE"), body.size());
    const size_t pointAt = std::min(body.find('.'), expAt);
    long long exponent = 0;
    size_t k = expAt + 1;
    bool expNegative = false;
    if (k < body.size() && (body[k] == '+' || body[k] == '-'))
        expNegative = body[k++] == '-';
    // The cap keeps a very long exponent from overflowing the arithmetic; only the sign of the
    // result matters to the caller.
    for (; k < body.size(); ++k)
        exponent = std::min(exponent * 10 + (body[k] - '0'), 1000000000LL);
    if (expNegative)
        exponent = -exponent;
    for (size_t i = 0; i < expAt; ++i) {
        if (body[i] == '.' || body[i] == '0')
            continue;
        const long long lead = i < pointAt ? (long long)(pointAt - i) - 1 : -(long long)(i - pointAt);
        return lead + exponent;
    }
    return std::numeric_limits<long long>::min(); // all zeros
}

// Value of a text that isFraction() accepted. Out-of-range texts become an
// infinity or zero, as a double conversion does.
double fractionValue(const QString &text)
{
    int i = 0;
    int end = 0;
    trimBounds(text, i, end);
    bool negative = false;
    // std::from_chars takes no leading plus, so the sign is cut off here and put back on the
    // result. Reading at `i` relies on isFraction having found at least one digit.
    if (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    const std::string body = text.mid(i, end - i).toStdString();
    double value = 0.0;
    const auto ec = std::from_chars(body.data(), body.data() + body.size(), value).ec;
    // std::from_chars does not say in which direction the range was left and leaves `value` alone.
    // The leading exponent decides: 1e400 becomes infinity and 1e-400 becomes 0.
    if (ec == std::errc::result_out_of_range)
        value = leadingExponent(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

// Rejected asks the caller to delete a character and try again, Corrected means the text was
// changed, and Accepted leaves it as it was.
enum class Normalised { Rejected, Corrected, Accepted };

// Leading zeros and surplus decimals of a fraction text; `text` and `cursor`
// receive the corrected form.
Normalised normaliseFraction(QString &text, int &cursor, int pn)
{
    int point = int(text.indexOf(QLatin1Char('.')));
    if (point == 0)
        return Normalised::Rejected;
    int decimals = 0;
    int zeros = 0;
    if (point > 0) {
        decimals = int(text.size()) - point - 1;
        // One zero must stay before the point: "007.5" loses two zeros and gives "7.5", while
        // "000.5" also loses only two and gives "0.5". The same holds for a text of zeros without
        // a point.
        zeros = leadingZeros(text, point);
        if (zeros == point)
            --zeros;
    } else {
        zeros = leadingZeros(text, int(text.size()));
        if (zeros == text.size())
            --zeros;
    }
    const bool stripped = zeros > 0;
    if (stripped) {
        text.remove(0, zeros);
        cursor = std::max(0, cursor - zeros);
        if (point > 0)
            point -= zeros;
    }
    // A negative `pn` means no limit on decimals, so only the stripped zeros can count as a
    // correction.
    if (pn < 0)
        return stripped ? Normalised::Corrected : Normalised::Accepted;
    if (!stripped && decimals <= pn)
        return Normalised::Accepted;
    while (decimals > pn) {
        // A decimal typed beyond the limit: the caller drops it at the cursor.
        if (cursor > point + 1)
            return Normalised::Rejected;
        // The edit was made before the decimals, so the surplus goes from the end. With two
        // decimals allowed, a point typed into "1234" after the 1 gives "1.234" with the cursor at
        // 2, and the last digit is cut to leave "1.23".
        text.chop(1);
        --decimals;
    }
    return Normalised::Corrected;
}

// One value of a list item, as the single check reported it.
template <typename T>
struct Piece
{
    int code = 0;
    T value{};
    QString text;
};

// Characters of `source` a piece checked with the cursor at the end stands
// for: the check only drops characters at the end and, when `stripsZeros`,
// zeros at the front. The hexadecimal check keeps its zeros, so "000" with a
// two-digit budget uses two characters and leaves "0" for the next piece.
int consumedLength(const QString &source, const QString &piece, bool stripsZeros)
{
    const int len = int(piece.size());
    if (!stripsZeros)
        return std::min(len, int(source.size()));
    // Tries the longest run of dropped zeros first, so that they count as used. For "0057" with a
    // maximum of 9 the piece is "5": two zeros plus one digit make 3, and "7" is left for the next
    // piece.
    const int maxFront = std::min(leadingZeros(source, int(source.size())), int(source.size()) - len);
    for (int k = maxFront; k >= 0; --k) {
        if (QStringView(source).mid(k, len) == piece)
            return k + len;
    }
    return std::min(len, int(source.size()));
}

template <typename T, typename Check>
void appendTailPieces(QString rest, const Check &check, bool stripsZeros,
                      std::vector<Piece<T>> &out)
{
    // Splits a run of characters into values from left to right. With a maximum of 99, "1234" is
    // trimmed from the end to "12", and the remaining "34" becomes the next piece. A nonzero code
    // comes with a text that is not empty, so each round shortens `rest`; code 0 drops whatever is
    // left.
    while (!rest.isEmpty()) {
        const auto r = check(rest, int(rest.size()));
        if (r.code == 0)
            break;
        out.push_back({r.code, r.value, r.text});
        rest = rest.mid(consumedLength(rest, r.text, stripsZeros));
    }
}

// The values found in one item; `offset` is the cursor inside it, or -1.
template <typename T, typename Check>
std::vector<Piece<T>> itemPieces(const QString &item, int offset, const Check &check,
                                 bool stripsZeros)
{
    std::vector<Piece<T>> pieces;
    const auto first = check(item, offset >= 0 ? offset : int(item.size()));
    if (first.code == 0)
        return pieces;
    const Piece<T> firstPiece{first.code, first.value, first.text};
    // With no cursor inside, the first piece comes from the front of the item and the others
    // simply follow it.
    if (offset < 0) {
        pieces.push_back(firstPiece);
        appendTailPieces<T>(item.mid(consumedLength(item, first.text, stripsZeros)), check,
                            stripsZeros, pieces);
        return pieces;
    }
    // A check with the cursor inside can keep the middle of an item. With a maximum of 999 and the
    // cursor after the 1 of "12345", it deletes the 1 and then the 5, keeping "234", and the two
    // sides become the pieces "1" and "5". If characters were removed within the kept text, it is
    // not found in the item and stands alone.
    const int at = int(item.indexOf(first.text));
    if (at < 0)
        return {firstPiece};
    // Pieces keep their text order around the one the check kept.
    appendTailPieces<T>(item.left(at), check, stripsZeros, pieces);
    pieces.push_back(firstPiece);
    appendTailPieces<T>(item.mid(at + first.text.size()), check, stripsZeros, pieces);
    return pieces;
}

// Positions in the item of a piece's first and last characters; -1 means not found.
struct PieceSpan
{
    int start = -1;
    int last = -1;
};

// Looks only for the end characters, because a check may have deleted some between them: "145"
// kept from "12345" spans 0 to 4. The piece must not be empty.
PieceSpan locatePiece(const QString &item, const QString &piece, int from)
{
    PieceSpan span;
    span.start = int(item.indexOf(piece.front(), from));
    if (span.start < 0)
        return span;
    const int lastFrom = span.start + int(piece.size()) - 1;
    if (lastFrom < item.size())
        span.last = int(item.indexOf(piece.back(), lastFrom));
    return span;
}

// The piece the cursor falls in, with its start and the cursor both measured in the item.
struct CursorPiece
{
    int index = 0;
    int start = 0;
    int offset = 0; // the cursor offset with the removed characters taken out
};

template <typename T>
CursorPiece pieceAtCursor(const QString &item, const std::vector<Piece<T>> &pieces, int offset)
{
    CursorPiece chosen;
    PieceSpan span;
    int from = 0;
    bool found = false;
    // Takes the first piece whose span covers the cursor. If none does, index 0 stands and the
    // first piece is located instead, so `pieces` must not be empty.
    for (size_t i = 0; i < pieces.size() && !found; ++i) {
        span = locatePiece(item, pieces[i].text, from);
        if (span.start >= 0 && span.last >= 0 && span.start <= offset && offset <= span.last) {
            chosen.index = int(i);
            found = true;
        } else if (span.start >= 0) {
            from = span.start; // the next search starts where this piece starts
        }
    }
    if (!found)
        span = locatePiece(item, pieces.front().text, 0);
    const QString &text = pieces[size_t(chosen.index)].text;
    chosen.start = std::max(span.start, 0);
    // Walks the span and counts item characters that are absent from the piece. For "145" kept
    // from "12345" these are the 2 and the 3, so a cursor offset of 3 becomes 1, just behind the
    // 1.
    int removed = 0;
    if (span.start >= 0 && span.last >= 0) {
        int expected = 1;
        for (int pos = span.start + 1; pos < span.last && expected < text.size(); ++pos) {
            if (item.at(pos) == text.at(expected))
                ++expected;
            else
                ++removed;
        }
    }
    chosen.offset = offset - removed;
    return chosen;
}

// Where the pieces fall when laid out one after another from the item's start.
template <typename T>
int naturalStart(const QString &item, const std::vector<Piece<T>> &pieces, int index, int fallback)
{
    // Each search starts past the length of the previous piece, which keeps equal pieces apart:
    // for "1111" split into "11" and "11" the second starts at 2. A first character that cannot be
    // found returns `fallback`.
    int from = 0;
    int start = fallback;
    for (int i = 0; i <= index; ++i) {
        start = int(item.indexOf(pieces[size_t(i)].text.front(), from));
        if (start < 0)
            return fallback;
        from = start + int(pieces[size_t(i)].text.size());
    }
    return start;
}

// One side of the cut, with its empty items dropped.
struct ListPart
{
    // The items joined again with single delimiters, plus one trailing delimiter if the raw text
    // ended with one; `cursor` refers to this text.
    QString text;
    QStringList items;
    int cursor = 0;
    bool atEnd = false;
};

ListPart normalisePart(const QString &raw, int cursor, const QString &delimiter)
{
    ListPart part;
    const QStringList segments = raw.split(delimiter);
    // The raw and the rebuilt position advance side by side, so the cursor can be carried over.
    // For "1  2" with a space as delimiter, cursor 3 lies at the raw start of "2" and maps to 2 in
    // "1 2".
    int rawPos = 0;
    int newPos = 0;
    int mapped = -1;
    for (const QString &segment : segments) {
        if (!segment.isEmpty()) {
            if (!part.items.isEmpty())
                newPos += int(delimiter.size());
            if (mapped < 0 && cursor >= rawPos && cursor <= rawPos + segment.size())
                mapped = newPos + (cursor - rawPos);
            part.items << segment;
            newPos += int(segment.size());
        }
        rawPos += int(segment.size() + delimiter.size());
    }
    part.text = part.items.join(delimiter);
    // Keeping one trailing delimiter lets the user go on to the next value; otherwise it would
    // vanish as soon as it was typed.
    if (!part.items.isEmpty() && raw.endsWith(delimiter))
        part.text += delimiter;
    part.atEnd = cursor == raw.size();
    // A cursor that lay among dropped delimiters has no mapped position and goes to the end.
    part.cursor = part.atEnd || mapped < 0 ? int(part.text.size()) : mapped;
    return part;
}

template <typename T>
struct PartResult
{
    // Code 0 means no value or a piece below its minimum, 1 that all is accepted, and 3 that
    // values were refused for lack of room.
    int code = 0;
    QList<T> values;
    QString text;
    int cursor = 0;
    int written = 0; // pieces whose text went into `text`
};

template <typename T, typename Check>
PartResult<T> checkPart(const ListPart &part, int budget, const QString &delimiter,
                        const Check &check, bool stripsZeros)
{
    PartResult<T> res;
    // Stays in force when the cursor is not strictly inside an item, for instance at the edge of
    // one.
    res.cursor = part.cursor;
    int count = 0;
    bool error = false;
    const int n = int(part.items.size());
    int itemStart = 0;

    // `count` goes on beyond the budget while `values` stops at it, and the difference later shows
    // that something was refused. A lone minus has code 3 and so takes a place in the list as 0.
    auto emitPiece = [&](const Piece<T> &piece, bool lastOfItem) {
        if (piece.code == 1 || piece.code == 3) {
            if (count < budget)
                res.values << piece.value;
            ++count;
        } else if (piece.code == 2) {
            error = true;
        }
        // A piece below its minimum adds nothing to `count`, yet its text is written so that the
        // user can finish typing it.
        if (count <= budget) {
            res.text += piece.text;
            ++res.written;
            if (!lastOfItem && count < budget)
                res.text += delimiter;
        }
    };

    for (int k = 0; k < n; ++k) {
        const QString &item = part.items.at(k);
        const int itemEnd = itemStart + int(item.size());
        // Both comparisons are strict: at either edge of an item the check works from the item's
        // end, as it does for items away from the cursor.
        const bool inside = !part.atEnd && itemStart < part.cursor && part.cursor < itemEnd;
        const int offset = part.cursor - itemStart;
        const auto pieces = itemPieces<T>(item, inside ? offset : -1, check, stripsZeros);
        std::vector<int> order(pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i)
            order[i] = int(i);
        CursorPiece chosen;
        if (inside && !pieces.empty()) {
            chosen = pieceAtCursor(item, pieces, offset);
            const int total = int(pieces.size());
            // True only when this item is the one that exceeds the room left. With three pieces,
            // the cursor in the second and room for two, the order becomes second, third, first,
            // and the first is refused.
            if (count < budget && budget < count + total) {
                // A full list: the piece at the cursor goes first, so the one refused
                // is what overflows from it.
                order.clear();
                for (int i = chosen.index; i < total; ++i)
                    order.push_back(i);
                for (int i = 0; i < chosen.index; ++i)
                    order.push_back(i);
            } else {
                // In text order the pieces are laid out one after another, so the start is
                // measured the same way; pieceAtCursor may have matched an equal digit further
                // left.
                chosen.start = naturalStart(item, pieces, chosen.index, chosen.start);
            }
        }
        for (size_t e = 0; e < order.size(); ++e) {
            const Piece<T> &piece = pieces[size_t(order[e])];
            if (inside && order[e] == chosen.index) {
                // Must run before emitPiece, while the length of `res.text` is still the place
                // where this piece will begin.
                const int within = std::clamp(chosen.offset - chosen.start, 0, int(piece.text.size()));
                res.cursor = int(res.text.size()) + within;
            }
            emitPiece(piece, e + 1 == order.size());
        }
        if (k + 1 < n && count < budget)
            res.text += delimiter;
        itemStart = itemEnd + int(delimiter.size());
    }
    if (part.text.endsWith(delimiter))
        res.text += delimiter;
    if (part.atEnd)
        res.cursor = int(res.text.size());
    // A refused value outranks a piece below its minimum. With a minimum of 10, "12 5" keeps the
    // value 12 but gives code 0 because of the 5.
    if (count == 0)
        res.code = 0;
    else if (count > res.values.size())
        res.code = 3;
    else
        res.code = error ? 0 : 1;
    return res;
}

template <typename T, typename Check>
ListCheckResult<T> checkList(const QString &text, int pos_idx, QString delimiter, int min_num,
                             int max_num, bool stripsZeros, const Check &check)
{
    if (delimiter.isEmpty())
        delimiter = QStringLiteral(" "); // outside the contract; keeps the cut well defined
    const int len = int(text.size());
    const int d = int(delimiter.size());
    const int c = clipCursor(pos_idx, text);

    // Cut at the cursor: the right part is checked first so that a full list
    // refuses the value being typed, not the ones after it.
    int cut = len;
    // With the cursor at the very start everything belongs to the right part; at the very end
    // everything stays in the left.
    if (c == 0) {
        cut = 0;
    } else if (c < len) {
        // Behind a complete delimiter, or before nothing but a final one, the cut is at the
        // cursor. Otherwise it moves to the next delimiter, so that the item under the cursor
        // stays whole in the left part.
        const bool delimiterEndsAtCursor = c >= d && QStringView(text).mid(c - d, d) == delimiter;
        if (delimiterEndsAtCursor || QStringView(text).mid(c) == delimiter) {
            cut = c;
        } else {
            const int next = int(text.indexOf(delimiter, c));
            cut = next >= 0 ? next : len;
        }
    }
    const ListPart left = normalisePart(text.left(cut), c, delimiter);
    ListPart right = normalisePart(text.mid(cut), 0, delimiter);
    // A leading delimiter is dropped with its empty item, which leaves cursor 0 unmapped and sends
    // it to the end. The right part lies wholly behind the cursor, so its position is put back to
    // the start.
    right.cursor = 0;
    right.atEnd = right.text.isEmpty();

    ListCheckResult<T> result;
    int rightCode = -1; // -1: the part had no items
    int leftCode = -1;
    int rightWritten = 0;
    int budget = max_num;
    if (!right.items.isEmpty()) {
        const auto r = checkPart<T>(right, max_num, delimiter, check, stripsZeros);
        rightCode = r.code;
        rightWritten = r.written;
        result.values = r.values;
        result.text = r.text;
        result.cursor = r.cursor;
        // The left part gets only the room that is left. With at most three values and 9 just
        // typed in "1 2 9 3", the right part keeps 3, the left has room for 1 and 2, and the 9 is
        // refused, giving "1 2 3" with code 3.
        budget = max_num - int(r.values.size());
    }
    if (!left.items.isEmpty()) {
        auto l = checkPart<T>(left, budget, delimiter, check, stripsZeros);
        leftCode = l.code;
        // Keep the two parts apart whenever the right part wrote a value, valid or not.
        if (rightWritten > 0 && !l.text.isEmpty() && !l.text.endsWith(delimiter)) {
            // Noted before the delimiter is added, so that a cursor at the end moves behind it and
            // typing continues with a new item.
            const bool cursorAtEnd = l.cursor == l.text.size();
            l.text += delimiter;
            if (cursorAtEnd)
                l.cursor = int(l.text.size());
        }
        result.values = l.values + result.values;
        result.text = l.text + result.text;
        result.cursor = l.cursor;
    }

    const int n = int(result.values.size());
    // The worse code of the two parts wins, and the minimum count is tested only when neither has
    // 0 or 3. A text of delimiters alone has no items on either side and is cleared with code 2.
    if (leftCode == 0 || rightCode == 0)
        result.code = 0;
    else if (leftCode == 3 || rightCode == 3)
        result.code = 3;
    else if (leftCode == 1 || rightCode == 1)
        result.code = n >= min_num ? 1 : 2;
    else
        result = ListCheckResult<T>{2, {}, QString(), 0};
    // The cursor may have been taken from a text that lost pieces later, so it is clipped to what
    // was really written.
    result.cursor = clipCursor(result.cursor, result.text);
    return result;
}

template <typename T, typename Format>
QString joinFormatted(const QList<T> &values, const QString &delimiter, const Format &format)
{
    QStringList texts;
    for (const T &v : values)
        texts << format(v);
    return texts.join(delimiter);
}

} // namespace

// `n` is a minimum width filled with spaces on the left: 7 with width 3 gives two spaces and the
// 7. Longer numbers are not cut.
QString ValueTextFunction::getDecValueStr(qint64 value, int n)
{
    const QString text = QString::number(value);
    return n > 0 ? text.rightJustified(n, QLatin1Char(' ')) : text;
}

QString ValueTextFunction::getHexValueStr(qint64 value, int n)
{
    // Negating in unsigned arithmetic also works for the lowest qint64, whose magnitude does not
    // fit the signed type.
    const quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    QString digits = QString::number(magnitude, 16).toUpper();
    // The width counts digits without the sign, so -255 with width 4 gives "-00FF".
    if (n > 0)
        digits = digits.rightJustified(n, QLatin1Char('0'));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString ValueTextFunction::getFloatStr(double value, int pn, bool symbol)
{
    const QString text = getFloatText(value, pn < 0 ? DEFAULT_FLOAT_DECIMALS : pn);
    // Tested on the text so that a negative zero never gets both signs.
    return symbol && !text.startsWith(QLatin1Char('-')) ? QLatin1Char('+') + text : text;
}

QString ValueTextFunction::getDecValuesStr(const QList<qint64> &values, int n,
                                           const QString &delimiter)
{
    return joinFormatted(values, delimiter, [n](qint64 v) { return getDecValueStr(v, n); });
}

QString ValueTextFunction::getHexValuesStr(const QList<qint64> &values, int n,
                                           const QString &delimiter)
{
    return joinFormatted(values, delimiter, [n](qint64 v) { return getHexValueStr(v, n); });
}

QString ValueTextFunction::getFloatValuesStr(const QList<double> &values, int p_n,
                                             const QString &delimiter)
{
    return joinFormatted(values, delimiter, [p_n](double v) { return getFloatStr(v, p_n); });
}

// Acts like Backspace at the cursor and takes the last character once the cursor is at 0. Each
// call shortens a text that is not empty, which is what lets the loops in the checks end.
void ValueTextFunction::deletionStep(QString &text, int &cursor)
{
    if (cursor > 0) {
        text.remove(cursor - 1, 1);
        --cursor;
    } else {
        text.chop(1);
    }
}

// Nothing is returned for a number beyond 64 bits; the saturated value of parseInteger must not
// pass for a real one.
std::optional<qint64> ValueTextFunction::readDecValue(const QString &text)
{
    const ParsedInt v = parseInteger(text, 10);
    return v.ok && !v.overflow ? std::optional<qint64>(v.value) : std::nullopt;
}

std::optional<qint64> ValueTextFunction::readHexValue(const QString &text)
{
    const ParsedInt v = parseInteger(text, 16);
    return v.ok && !v.overflow ? std::optional<qint64>(v.value) : std::nullopt;
}

// Only the form can fail here. A well-formed but huge number such as 1e400 comes back as infinity.
std::optional<double> ValueTextFunction::readFloatValue(const QString &text)
{
    return isFraction(text) ? std::optional<double>(fractionValue(text)) : std::nullopt;
}

// The length of the largest value in hexadecimal: 255 gives 2 and 256, written "100", gives 3.
int ValueTextFunction::hexDigitBudget(qint64 max_value)
{
    return int(getHexValueStr(max_value).size());
}

// A text that is too short is returned unchanged with code 2, since only more typing can help. One
// that is too long loses characters before the cursor: with a maximum of 4 and the cursor behind
// the X, "abXcd" becomes "abcd".
TextCheckResult ValueTextFunction::checkAndGetEditStr(const QString &text, int pos_idx,
                                                      int min_len, int max_len)
{
    QString t = text;
    int c = clipCursor(pos_idx, t);
    while (!t.isEmpty()) {
        if (t.size() < min_len)
            return {2, t, c};
        if (t.size() <= max_len)
            return {1, t, c};
        ValueTextFunction::deletionStep(t, c);
    }
    return {0, QString(), 0};
}

IntCheckResult ValueTextFunction::checkAndGetEditDec(const QString &text, int pos_idx,
                                                     qint64 min_value, qint64 max_value)
{
    QString t = text;
    int c = clipCursor(pos_idx, t);
    while (!t.isEmpty()) {
        const ParsedInt v = parseInteger(t, 10);
        if (v.ok) {
            if (v.inRange(min_value, max_value)) {
                // All but the last zero go, so "007" becomes "7" and "000" becomes "0". After a
                // sign the zeros stay, because the count starts at the first character.
                int zeros = leadingZeros(t, int(t.size()));
                if (zeros == t.size())
                    --zeros;
                t.remove(0, zeros);
                c = std::max(0, c - zeros);
                return {1, v.value, t, c};
            }
            // A number still being typed towards a positive minimum.
            if (v.below(min_value) && min_value > 0)
                return {2, v.value, t, c};
        } else if (t == QLatin1String("-") && min_value < 0) {
            // A lone minus is the start of a negative number, so it is kept with a placeholder
            // value of 0 as long as the range allows one.
            return {3, 0, t, c};
        }
        // With a maximum of 100 and the cursor behind the 2 of "123", the 2 is deleted and "13" is
        // accepted.
        ValueTextFunction::deletionStep(t, c);
    }
    return {0, 0, QString(), 0};
}

IntCheckResult ValueTextFunction::checkAndGetEditHex(const QString &text, int pos_idx,
                                                     qint64 min_value, qint64 max_value)
{
    const int budget = hexDigitBudget(max_value);
    QString t = text;
    int c = clipCursor(pos_idx, t);
    int removed = 0;
    while (!t.isEmpty()) {
        // Malformed characters go first and are not counted in `removed`, so code 3 tells of
        // surplus digits only.
        if (!parseInteger(t, 16).ok) {
            ValueTextFunction::deletionStep(t, c);
            continue;
        }
        while (t.size() > budget) {
            ValueTextFunction::deletionStep(t, c);
            ++removed;
        }
        // Cutting to the budget can break the text, so it is parsed again. With a maximum of 255,
        // "0x1F" edited at its end is cut to "0x", which is no number, and then to "0".
        const ParsedInt v = parseInteger(t, 16);
        if (!v.ok) {
            ValueTextFunction::deletionStep(t, c);
            continue;
        }
        if (v.inRange(min_value, max_value))
            return {removed > 0 ? 3 : 1, v.value, t, c};
        // Unlike the decimal check, a value below the minimum is kept with code 2 whatever the
        // sign of the minimum.
        if (v.below(min_value))
            return {2, v.value, t, c};
        ValueTextFunction::deletionStep(t, c);
    }
    return {0, 0, QString(), 0};
}

FloatCheckResult ValueTextFunction::checkAndGetEditFloat(const QString &text, int pos_idx,
                                                         double min_value, double max_value,
                                                         int pn)
{
    QString t = text;
    int c = clipCursor(pos_idx, t);
    while (!t.isEmpty()) {
        if (!isFraction(t)) {
            if (t == QLatin1String("-") && min_value < 0)
                return {3, 0.0, t, c};
            ValueTextFunction::deletionStep(t, c);
            continue;
        }
        // Works on a copy, because a rejected correction must delete from the text as typed, at
        // its original cursor.
        QString fixed = t;
        int fixedCursor = c;
        const Normalised state = normaliseFraction(fixed, fixedCursor, pn);
        // Cutting decimals can reach into an exponent: "1.5e3" limited to two decimals becomes
        // "1.5e", which is no fraction any more and must not be converted.
        if (state == Normalised::Rejected
            || (state == Normalised::Corrected && !isFraction(fixed))) {
            ValueTextFunction::deletionStep(t, c);
            continue;
        }
        const double v = fractionValue(fixed);
        if (min_value <= v && v <= max_value)
            return {state == Normalised::Corrected ? 3 : 1, v, fixed, fixedCursor};
        if (v < min_value && min_value > 0)
            return {2, v, fixed, fixedCursor};
        // The corrected form is sound but out of range, so the next round shortens that form
        // instead of repeating the same correction.
        t = fixed;
        c = fixedCursor;
        ValueTextFunction::deletionStep(t, c);
    }
    return {0, 0.0, QString(), 0};
}

IntListCheckResult ValueTextFunction::checkAndGetEditDecs(const QString &text, int pos_idx,
                                                          qint64 min_value, qint64 max_value,
                                                          const QString &delimiter, int min_num,
                                                          int max_num)
{
    // `true` must match the item check: checkAndGetEditDec strips leading zeros, and
    // consumedLength has to count them as used.
    return checkList<qint64>(text, pos_idx, delimiter, min_num, max_num, true,
                             [&](const QString &item, int pos) {
                                 return checkAndGetEditDec(item, pos, min_value, max_value);
                             });
}

IntListCheckResult ValueTextFunction::checkAndGetEditHexs(const QString &text, int pos_idx,
                                                          qint64 min_value, qint64 max_value,
                                                          const QString &delimiter, int min_num,
                                                          int max_num)
{
    // `false` because checkAndGetEditHex keeps leading zeros; with `true`, zeros meant for a
    // following piece would be skipped.
    return checkList<qint64>(text, pos_idx, delimiter, min_num, max_num, false,
                             [&](const QString &item, int pos) {
                                 return checkAndGetEditHex(item, pos, min_value, max_value);
                             });
}

FloatListCheckResult ValueTextFunction::checkAndGetEditFloats(const QString &text, int pos_idx,
                                                              double min_value, double max_value,
                                                              const QString &delimiter,
                                                              int min_num, int max_num, int pn)
{
    // `true` because normaliseFraction strips leading zeros. The limit on decimals applies to each
    // item separately.
    return checkList<double>(text, pos_idx, delimiter, min_num, max_num, true,
                             [&](const QString &item, int pos) {
                                 return checkAndGetEditFloat(item, pos, min_value, max_value, pn);
                             });
}
