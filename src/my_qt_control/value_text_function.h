#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Results of the typing checks. A check never refuses an edit: it repairs the
// text and says where the cursor belongs (a character index into `text`).
struct TextCheckResult
{
    int code = 0; // 1 length within limits, 2 too short (unchanged), 0 nothing left
    QString text;
    int cursor = 0;
};

template <typename T>
struct ValueCheckResult
{
    int code = 0; // meaning depends on the check, see ValueTextFunction
    T value{};
    QString text;
    int cursor = 0;
};
using IntCheckResult = ValueCheckResult<qint64>;
using FloatCheckResult = ValueCheckResult<double>;

template <typename T>
struct ListCheckResult
{
    int code = 0; // 1 all valid, 2 nothing / too few, 3 surplus dropped, 0 a piece invalid
    QList<T> values;
    QString text;
    int cursor = 0;
};
using IntListCheckResult = ListCheckResult<qint64>;
using FloatListCheckResult = ListCheckResult<double>;

// Formatting and live checking of the texts of numeric inputs. Pure functions
// without widgets, callable from any thread.
class ValueTextFunction
{
public:
    static constexpr int NO_MIN_NUM = -1;
    static constexpr int DEFAULT_MAX_NUM = 32768;
    static constexpr int DEFAULT_FLOAT_DECIMALS = 10;

    static QString getDecValueStr(qint64 value, int n = -1);
    static QString getDecValuesStr(const QList<qint64> &values, int n = -1,
                                   const QString &delimiter = QStringLiteral(" "));
    static QString getHexValueStr(qint64 value, int n = -1);
    static QString getHexValuesStr(const QList<qint64> &values, int n = -1,
                                   const QString &delimiter = QStringLiteral(" "));
    static QString getFloatStr(double value, int pn = -1, bool symbol = false);
    static QString getFloatValuesStr(const QList<double> &values, int p_n = -1,
                                     const QString &delimiter = QStringLiteral(" "));

    // Codes: 1 length within [min_len, max_len], 2 shorter than min_len, 0 empty.
    static TextCheckResult checkAndGetEditStr(const QString &text, int pos_idx, int min_len,
                                              int max_len);
    // Codes: 1 within limits, 2 below a positive minimum (text kept),
    // 3 a lone "-" with a negative minimum, 0 nothing valid left.
    static IntCheckResult checkAndGetEditDec(const QString &text, int pos_idx, qint64 min_value,
                                             qint64 max_value);
    // Codes: 1 within limits, 2 below the minimum (text kept), 3 within limits
    // after surplus digits were removed, 0 nothing valid left.
    static IntCheckResult checkAndGetEditHex(const QString &text, int pos_idx, qint64 min_value,
                                             qint64 max_value);
    // Codes: 1 within limits, 2 below a positive minimum, 3 within limits after
    // the text was corrected (or a lone "-" with a negative minimum), 0 nothing left.
    static FloatCheckResult checkAndGetEditFloat(const QString &text, int pos_idx, double min_value,
                                                 double max_value, int pn = -1);

    static IntListCheckResult checkAndGetEditDecs(const QString &text, int pos_idx,
                                                  qint64 min_value, qint64 max_value,
                                                  const QString &delimiter = QStringLiteral(" "),
                                                  int min_num = NO_MIN_NUM,
                                                  int max_num = DEFAULT_MAX_NUM);
    static IntListCheckResult checkAndGetEditHexs(const QString &text, int pos_idx,
                                                  qint64 min_value, qint64 max_value,
                                                  const QString &delimiter = QStringLiteral(" "),
                                                  int min_num = NO_MIN_NUM,
                                                  int max_num = DEFAULT_MAX_NUM);
    static FloatListCheckResult checkAndGetEditFloats(const QString &text, int pos_idx,
                                                      double min_value, double max_value,
                                                      const QString &delimiter = QStringLiteral(" "),
                                                      int min_num = NO_MIN_NUM,
                                                      int max_num = DEFAULT_MAX_NUM, int pn = -1);

    // The one repair move of every check: drop the character before the
    // cursor, or the last one when the cursor is at the start.
    static void deletionStep(QString &text, int &cursor);

    // A whole text read as a number of the check's form (white space around
    // it allowed); no value when it does not read so.
    static std::optional<qint64> readDecValue(const QString &text);
    static std::optional<qint64> readHexValue(const QString &text);
    static std::optional<double> readFloatValue(const QString &text);

    // The number of characters the hexadecimal check allows for `max_value`
    // (255 gives 2); also the width finished hexadecimal lists are shown with.
    static int hexDigitBudget(qint64 max_value);
};
