#pragma once

#include "mfunction.h"

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QVector>

#include <atomic>
#include <deque>
#include <mutex>

class QLayout;

// One styled piece of a log line. An invalid colour means none: the view's
// own text colour, or no background.
struct LogPiece
{
    QString text;
    int size = 10; // points
    QColor fg;
    QColor bg;
    bool bold = false;
    bool udline = false;
    bool italic = false;
};

// What one append call hands to the GUI thread.
struct LogLine
{
    bool trim = false;       // trim the view first if it is full
    bool line_break = false; // start a new line first unless at a line start
    QVector<LogPiece> pieces;
};

// The styles and options of one setDisplay line; lists shorter than the texts
// give the remaining texts the defaults (10 points, black, plain).
struct LogDisplayStyle
{
    QList<int> sizes;
    QList<QColor> fg_colors;
    QList<QColor> pg_colors;
    QList<bool> bolds;
    QList<bool> udlines;
    QList<bool> italics;
    int tab_n = 0;       // > 0: an indentation arrow with tab_n - 1 "=" before ">>> "
    int end = 0;         // END_* flags
    bool h_lf = false;   // begin on a new line
    int e_lf_n = 0;      // line breaks after the line
};

// A read-only rich-text log: coloured pieces, timing marks, trimming of the
// oldest lines and mirroring to a log file. Appends may come from any thread;
// they are carried out on the GUI thread in call order.
class LogTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    static constexpr int END_USED_TIME = 1;
    static constexpr int END_TOTAL_TIME = 2;
    static constexpr int END_USED_TIME_RESET = 4;
    static constexpr int END_TOTAL_TIME_RESET = 8;
    static constexpr int MAX_TEMP_SIZE = 104857600; // characters
    static constexpr int MIN_BUFFER_SIZE = 4096;    // characters

    explicit LogTextEdit(QWidget *parent = nullptr, QTextEdit *edit = nullptr,
                         QLayout *layout = nullptr);

    MFunction mfun;

    // Any thread.
    void setTextEdit(const QString &text, int size = 10, const QColor &fg = QColor(),
                     const QColor &bg = QColor(), bool bold = false, bool udline = false,
                     bool italic = false);
    void setDisplay(const QStringList &texts, const LogDisplayStyle &style = {},
                    bool clear = false);
    void setReplaseEnd(const QString &text, int size = 10, const QColor &fg = QColor(),
                       const QColor &bg = QColor(), bool bold = false, bool udline = false,
                       bool italic = false);
    void setEndReplaceDisplay(const QStringList &texts, const LogDisplayStyle &style = {});
    void setClear(bool output = false);
    void resetTime(bool first = false, bool last = true);
    double getLastTime() const;
    void setLastTime(double t);

    // GUI thread.
    bool setBufferSize(int size);
    bool setOutputFileEnable(bool en);
    bool setOutputFileDir(const QString &dir, const QString &name_head = QStringLiteral("log"),
                          const QString &fmt = QString());
    QString getOutputFilePath() const;
    void startView();
    void stopView();
    bool isViewText() const;
    int getCharCount() const; // characters shown, as counted from the pieces

signals:
    void queueReady();
    // A write to the log file failed; said once per log file, on the GUI thread.
    void fileWriteFailed(const QString &path, const QString &reason);

private:
    // One change to the shown text, kept in call order until the GUI thread
    // carries it out.
    struct Change
    {
        enum Kind { Append, Replace, Clear } kind = Append;
        LogLine line;
        LogPiece piece;
        bool output = false;
    };

    void post(Change change);
    void applyQueued();
    static double now();
    QVector<LogPiece> linePieces(const QStringList &texts, const LogDisplayStyle &style,
                                 bool endStyleFromLastItem);
    void appendLine(const LogLine &line);
    void appendPiece(const LogPiece &piece);
    void replaceLastLine(const LogPiece &piece);
    void clearView(bool output);
    void trimView();
    // Writes the shown text that ends in a line break; the last, unfinished
    // line may still be replaced and waits.
    void writeFinishedLines();
    void writeToFile(const QString &text);

    int char_count = 0;
    int buffer_size = MIN_BUFFER_SIZE;
    std::atomic<double> start_time{0.0};
    std::atomic<double> last_time{0.0};
    QColor head_color{0, 0, 255};
    QColor time_color{100, 100, 100};
    bool follow = true;
    bool file_output_enabled = false;
    QString file_dir;
    QString file_name_head = QStringLiteral("log");
    QString file_extension = QStringLiteral(".txt");
    QString file_name;
    bool file_writing = false;
    QString file_pending;       // shown after the last line break written to the file
    bool write_failed = false;  // reported for the current file

    std::mutex queue_lock;
    std::deque<Change> queue;
    bool apply_posted = false;
};
