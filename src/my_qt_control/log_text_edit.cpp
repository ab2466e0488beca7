/*
 * Turns log calls from any thread into one ordered queue of changes and carries them out on the
 * GUI thread. The text setters build a Change and give it to post(), and applyQueued() takes the
 * queue over and sends each change to appendLine(), replaceLastLine() or clearView(). Between
 * startView() and stopView() the text also goes to a log file: it gathers in file_pending and is
 * written once its line break has come, or earlier when the view is cleared, trimmed or stopped.
 * The output switch and the name head have to be set before startView(), which reads them.
 */
#include "log_text_edit.h"

#include "float_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <algorithm>

namespace {

constexpr int kPieceSize = 10; // points, for the arrow and the time text
constexpr int kTimeDecimals = 3;
const QColor kDefaultTextColor(0, 0, 0);

QTextCharFormat pieceFormat(const LogPiece &piece)
{
    QTextCharFormat format;
    format.setFontPointSize(piece.size);
    if (piece.fg.isValid())
        format.setForeground(piece.fg);
    if (piece.bg.isValid())
        format.setBackground(piece.bg);
    format.setFontWeight(piece.bold ? QFont::Bold : QFont::Normal);
    format.setFontUnderline(piece.udline);
    format.setFontItalic(piece.italic);
    return format;
}

LogPiece makePiece(const QString &text, int size = kPieceSize, const QColor &fg = QColor())
{
    LogPiece piece;
    piece.text = text;
    piece.size = size;
    piece.fg = fg;
    return piece;
}

template <typename T>
T itemAt(const QList<T> &list, int i, const T &fallback)
{
    return i < list.size() ? list.at(i) : fallback;
}

// Creates the folder chain from the root down; "/" and "\" both separate.
bool createLogDir(const QString &dir)
{
    QString path = dir;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool rooted = path.startsWith(QLatin1Char('/'));
    // A bare root is refused: "/" and "C:/" both count 1, while "/logs" and "C:/logs" count 2.
    if (parts.size() + (rooted ? 1 : 0) < 2)
        return false;
    QString current = rooted ? QStringLiteral("/") : QString();
    for (const QString &part : parts) {
        current += part;
        if (!QFileInfo::exists(current) && !QDir().mkdir(current))
            return false;
        current += QLatin1Char('/');
    }
    return QFileInfo(path).isDir();
}

} // namespace

LogTextEdit::LogTextEdit(QWidget *parent, QTextEdit *edit, QLayout *layout) : QTextEdit(parent)
{
    MFunction::setControlInit(QTextEdit::staticMetaObject, edit, this, layout);
    // Comes after setControlInit(), which copies the read-only flag of a replaced edit and could
    // make the log editable.
    setReadOnly(true);
    connect(this, &LogTextEdit::queueReady, this, &LogTextEdit::applyQueued, Qt::QueuedConnection);
}

// On the GUI thread the change is applied before this returns, together with whatever other
// threads queued earlier, so call order holds. From another thread it only waits in the queue.
// apply_posted lets one signal cover a burst: three changes posted before the GUI thread gets
// round to them emit queueReady once.
void LogTextEdit::post(Change change)
{
    // The queue is guarded by a standard mutex so that the hand-over between
    // threads is visible to the thread sanitizer, not only to Qt's event loop.
    const bool onGuiThread = QThread::currentThread() == thread();
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        queue.push_back(std::move(change));
        if (!onGuiThread && !apply_posted) {
            apply_posted = true;
            notify = true;
        }
    }
    if (onGuiThread)
        applyQueued();
    else if (notify)
        emit queueReady();
}

void LogTextEdit::applyQueued()
{
    // Resetting apply_posted under the same lock as the swap means a change pushed afterwards
    // sends its own signal and is not stranded. The edits run unlocked, because they emit signals
    // and a slot that logs would lock the same non-recursive mutex again. A late signal finds the
    // queue empty and does nothing.
    std::deque<Change> changes;
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        changes.swap(queue);
        apply_posted = false;
    }
    for (const Change &change : changes) {
        switch (change.kind) {
        case Change::Append:
            appendLine(change.line);
            break;
        case Change::Replace:
            replaceLastLine(change.piece);
            break;
        case Change::Clear:
            clearView(change.output);
            break;
        }
    }
}

double LogTextEdit::now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void LogTextEdit::setTextEdit(const QString &text, int size, const QColor &fg, const QColor &bg,
                              bool bold, bool udline, bool italic)
{
    Change change;
    change.line.pieces << LogPiece{text, size, fg, bg, bold, udline, italic};
    post(std::move(change));
}

void LogTextEdit::setReplaseEnd(const QString &text, int size, const QColor &fg, const QColor &bg,
                                bool bold, bool udline, bool italic)
{
    Change change;
    change.kind = Change::Replace;
    change.piece = LogPiece{text, size, fg, bg, bold, udline, italic};
    post(std::move(change));
}

// Builds the pieces in display order: arrow, texts, times, line breaks. It also moves the time
// marks, so a call has an effect even when it returns no pieces.
QVector<LogPiece> LogTextEdit::linePieces(const QStringList &texts, const LogDisplayStyle &style,
                                          bool endStyleFromLastItem)
{
    QVector<LogPiece> pieces;
    if (style.tab_n > 0) {
        pieces << makePiece(QString(style.tab_n - 1, QLatin1Char('=')) + QStringLiteral(">>> "),
                            kPieceSize, head_color);
    }
    LogPiece last = makePiece(QString(), kPieceSize, kDefaultTextColor);
    for (int i = 0; i < texts.size(); ++i) {
        last = LogPiece{texts.at(i),
                        itemAt(style.sizes, i, kPieceSize),
                        itemAt(style.fg_colors, i, kDefaultTextColor),
                        itemAt(style.pg_colors, i, QColor()),
                        itemAt(style.bolds, i, false),
                        itemAt(style.udlines, i, false),
                        itemAt(style.italics, i, false)};
        pieces << last;
    }
    // Times are taken now, on the calling thread, not when the line is drawn.
    const double t = now();
    QStringList times;
    if (style.end & END_USED_TIME)
        times << getFloatText(t - last_time, kTimeDecimals) + QLatin1Char('s');
    if (style.end & END_TOTAL_TIME)
        times << getFloatText(t - start_time, kTimeDecimals) + QLatin1Char('s');
    if (!times.isEmpty()) {
        LogPiece timePiece = endStyleFromLastItem ? last : makePiece(QString(), kPieceSize, time_color);
        timePiece.text = QStringLiteral(" (") + times.join(QStringLiteral(", ")) + QStringLiteral(")\n");
        pieces << timePiece;
    }
    // Reset only after the times were formed: END_USED_TIME with END_USED_TIME_RESET (1 + 4 = 5)
    // shows the time since the old mark and then starts the next span at t.
    if (style.end & END_TOTAL_TIME_RESET)
        start_time = t;
    if (style.end & END_USED_TIME_RESET)
        last_time = t;
    if (style.e_lf_n > 0)
        pieces << makePiece(QString(style.e_lf_n, QLatin1Char('\n')));
    return pieces;
}

void LogTextEdit::setDisplay(const QStringList &texts, const LogDisplayStyle &style, bool clear)
{
    if (clear)
        setClear(false);
    Change change;
    change.line = LogLine{true, style.h_lf, linePieces(texts, style, false)};
    post(std::move(change));
}

void LogTextEdit::setEndReplaceDisplay(const QStringList &texts, const LogDisplayStyle &style)
{
    // Only the first piece replaces the old line; the others are appended behind it. With tab_n
    // above 0 that first piece is the arrow. h_lf plays no part here.
    QVector<LogPiece> pieces = linePieces(texts, style, true);
    if (pieces.isEmpty())
        return;
    Change replace;
    replace.kind = Change::Replace;
    replace.piece = pieces.takeFirst();
    post(std::move(replace));
    if (!pieces.isEmpty()) {
        Change append;
        append.line.pieces = pieces;
        post(std::move(append));
    }
}

void LogTextEdit::setClear(bool output)
{
    Change change;
    change.kind = Change::Clear;
    change.output = output;
    post(std::move(change));
}

void LogTextEdit::resetTime(bool first, bool last)
{
    const double t = now();
    if (first)
        start_time = t;
    if (last)
        last_time = t;
}

double LogTextEdit::getLastTime() const
{
    return last_time;
}

void LogTextEdit::setLastTime(double t)
{
    last_time = t;
}

void LogTextEdit::appendLine(const LogLine &line)
{
    if (line.trim)
        trimView();
    // A non-empty last block means the text does not end with a line break.
    if (line.line_break && document()->lastBlock().length() > 1)
        appendPiece(makePiece(QStringLiteral("\n")));
    for (const LogPiece &piece : line.pieces)
        appendPiece(piece);
}

void LogTextEdit::appendPiece(const LogPiece &piece)
{
    char_count += int(piece.text.size());
    // Both positions are read before the insertion, which moves the end of the text and can raise
    // the bar's maximum.
    const bool cursorAtEnd = textCursor().atEnd();
    QScrollBar *bar = verticalScrollBar();
    const bool barAtBottom = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece.text, pieceFormat(piece));
    // Clicking elsewhere in the text stops following; scrolling back to the
    // bottom resumes it.
    if (follow)
        follow = cursorAtEnd;
    else
        follow = barAtBottom;
    if (follow)
        moveCursor(QTextCursor::End);
    if (file_writing) {
        file_pending += piece.text;
        writeFinishedLines();
    }
}

void LogTextEdit::writeFinishedLines()
{
    const int end = int(file_pending.lastIndexOf(QLatin1Char('\n')));
    if (end < 0)
        return;
    // For "a\nb\nc" the last break is at 3, so "a\nb\n" is written and "c" stays pending.
    writeToFile(file_pending.left(end + 1));
    file_pending.remove(0, end + 1);
}

void LogTextEdit::replaceLastLine(const LogPiece &piece)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int end = cursor.position();
    cursor.movePosition(QTextCursor::StartOfBlock);
    // The last block together with the line break before it.
    const int start = std::max(cursor.position() - 1, 0);
    // In "a\nbc" the last block starts at 2 and the text ends at 4, so 1 to 4 goes: the break and
    // "bc". insertBlock() then puts the break back before the new text.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    const int removed = end - start;
    if (removed > 0) {
        cursor.removeSelectedText();
        cursor.insertBlock();
    }
    cursor.insertText(piece.text, pieceFormat(piece));
    setTextCursor(cursor);
    char_count += int(piece.text.size()) - removed;
    // Only the unfinished last line can be replaced, and it is not written yet.
    if (file_writing) {
        file_pending = piece.text;
        writeFinishedLines();
    }
}

void LogTextEdit::clearView(bool)
{
    // Every line shown went to the file as it was shown; only the last,
    // unfinished one is left to write, whether or not the caller asks.
    if (file_writing)
        writeToFile(file_pending);
    file_pending.clear();
    clear();
    char_count = 0;
}

void LogTextEdit::trimView()
{
    // A size below MIN_BUFFER_SIZE selects MAX_TEMP_SIZE. Trimming goes down to about two thirds,
    // so it isn't needed again at every line: with limit 4096 and 5000 characters, from is 5000 -
    // 2730 = 2270, and the cut falls after the first line break found from there, or at 2270
    // itself when there is none.
    const qint64 limit = buffer_size < MIN_BUFFER_SIZE ? MAX_TEMP_SIZE : buffer_size;
    if (char_count < limit)
        return;
    const QString plain = toPlainText();
    const int from = int(std::clamp<qint64>(char_count - limit * 2 / 3, 0, plain.size()));
    // Only whole lines go.
    const int lineEnd = int(plain.indexOf(QLatin1Char('\n'), from));
    const int cut = lineEnd >= 0 ? lineEnd + 1 : from;
    // The removed lines are in the file already, unless the cut reaches into
    // the unfinished last line.
    const int pending_start = int(plain.size() - file_pending.size());
    if (file_writing && cut > pending_start) {
        // If 100 characters are shown, the last 30 are pending and cut is 80, then pending_start
        // is 70 and the first 10 pending ones are written before they leave the view.
        writeToFile(file_pending.left(cut - pending_start));
        file_pending.remove(0, cut - pending_start);
    }
    QTextCursor cursor(document());
    cursor.setPosition(0);
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    char_count -= cut;
}

void LogTextEdit::writeToFile(const QString &text)
{
    // An empty name means startView() has not set up a log yet. The file is opened anew on each
    // call, and a failed write doesn't stop later attempts; write_failed only holds back further
    // signals until startView() resets it.
    if (file_name.isEmpty() || text.isEmpty())
        return;
    QFile file(getOutputFilePath());
    const QByteArray bytes = text.toUtf8();
    // Text mode writes the platform's line ending.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)
                    && file.write(bytes) == bytes.size() && file.flush();
    if (ok || write_failed)
        return;
    // The text stays shown; the operator hears of the first failure only.
    write_failed = true;
    emit fileWriteFailed(getOutputFilePath(), file.errorString());
}

bool LogTextEdit::setBufferSize(int size)
{
    buffer_size = size;
    return true;
}

bool LogTextEdit::setOutputFileEnable(bool en)
{
    // Read by startView(), so a change during a run waits for the next one.
    file_output_enabled = en;
    return true;
}

bool LogTextEdit::setOutputFileDir(const QString &dir, const QString &name_head, const QString &fmt)
{
    // The folder counts from the next write on, name head and extension from the next startView(),
    // even if the folder can't be made. fmt needs a dot and more, as in ".log"; "log" or "."
    // leaves the former extension.
    file_dir = dir;
    file_name_head = name_head;
    if (fmt.startsWith(QLatin1Char('.')) && fmt.size() > 1)
        file_extension = fmt;
    return createLogDir(dir);
}

QString LogTextEdit::getOutputFilePath() const
{
    return QDir(QFileInfo(file_dir).absoluteFilePath()).filePath(file_name);
}

void LogTextEdit::startView()
{
    // Has to come before file_name changes: an unfinished line still pending from an earlier run
    // belongs in the old file.
    clearView(false);
    resetTime(true, true);
    write_failed = false;
    if (file_output_enabled) {
        file_name = file_name_head + QLatin1Char('_')
                    + QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_HHmmss"))
                    + file_extension;
        file_writing = true;
    }
}

void LogTextEdit::stopView()
{
    // The pending line is written as it stands, without a line break. Text added after this is
    // shown but not written to the file.
    if (file_writing)
        writeToFile(file_pending);
    file_pending.clear();
    file_writing = false;
}

bool LogTextEdit::isViewText() const
{
    return char_count > 0;
}

int LogTextEdit::getCharCount() const
{
    return char_count;
}
