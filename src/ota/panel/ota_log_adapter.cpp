/*
 * Converts each log line from standard-library lists to the view's Qt style and passes it on. The
 * view pointer is loaded once per call, so the null check and the use see the same view; with none
 * set, the call does nothing.
 */
#include "ota_log_adapter.h"

#include "log_text_edit.h"

namespace {

QList<QColor> colors(const std::vector<std::optional<LogColor>> &list)
{
    QList<QColor> out;
    // A missing colour becomes an invalid QColor instead of being skipped, which keeps the later
    // entries at their index.
    for (const std::optional<LogColor> &c : list)
        out.append(c ? QColor(c->r, c->g, c->b) : QColor());
    return out;
}

template <class T>
QList<T> listOf(const std::vector<T> &v)
{
    return QList<T>(v.begin(), v.end());
}

} // namespace

void OtaLogAdapter::setDisplay(const OtaLogLine &line)
{
    LogTextEdit *v = view.load();
    if (!v)
        return;
    LogDisplayStyle style;
    style.sizes = listOf(line.sizes);
    style.fg_colors = colors(line.fg_colors);
    style.pg_colors = colors(line.pg_colors);
    style.bolds = listOf(line.bolds);
    style.udlines = listOf(line.udlines);
    style.italics = listOf(line.italics);
    style.tab_n = line.tab_n;
    style.end = line.end;
    style.h_lf = line.h_lf;
    style.e_lf_n = line.e_lf_n;
    v->setDisplay(line.texts, style, line.clear);
}

void OtaLogAdapter::resetTime(bool first, bool last)
{
    if (LogTextEdit *v = view.load())
        v->resetTime(first, last);
}
