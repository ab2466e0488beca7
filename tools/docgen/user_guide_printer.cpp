/*
 * Turns the guide source into an A4 PDF and then corrects the text names inside the written file.
 * print() drives it all: it checks the fonts, lets expand() fill in variables and screenshots,
 * lays the result out with QTextDocument and passes the path to fixPdfFile(). That step reads the
 * PDF back and patches it with the map built from the CJK font. The step that fails leaves its
 * message in m_error, while m_missing gathers names over all calls of expand().
 */
#include "user_guide_printer.h"

#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QImageReader>
#include <QPageLayout>
#include <QPdfWriter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>

namespace {

constexpr int kPdfResolutionDpi = 300;
constexpr qreal kBodyFontPt = 10.5;
// Code blocks whose glyphs Noto CJK shares: the radicals (CJK Radicals
// Supplement, Kangxi Radicals) and the unified ideographs.
constexpr ushort kFirstRadical = 0x2E80;
// The two radical blocks adjoin (the second starts at 0x2F00), so one range covers both.
constexpr ushort kLastRadical = 0x2FDF;
constexpr ushort kFirstIdeograph = 0x4E00;
constexpr ushort kLastIdeograph = 0x9FFF;
// Widest a screenshot may be drawn, in document pixels (about the text width).
constexpr int kShotMaxWidthPx = 640;

}  // namespace

UserGuidePrinter::UserGuidePrinter(Options options) : m_options(std::move(options)) {}

// Variables are replaced before the markers are searched, so @NAME@ also works in a marker's file
// name or caption. Values are escaped and therefore show as plain text, never as markup.
QString UserGuidePrinter::expand(const QString &source)
{
    QString text = source;
    for (auto it = m_options.vars.cbegin(); it != m_options.vars.cend(); ++it)
        text.replace(QLatin1Char('@') + it.key() + QLatin1Char('@'), it.value().toHtmlEscaped());

    // The file name needs at least one character, the caption may be empty, and file must come
    // before caption.
    static const QRegularExpression marker(
        QLatin1String(R"re(<!--\s*SCREENSHOT\s+file="([^"]+)"\s+caption="([^"]*)"\s*-->)re"));
    QString out;
    int from = 0;
    auto match = marker.globalMatch(text);
    while (match.hasNext()) {
        const QRegularExpressionMatch m = match.next();
        // The text before the marker is copied and the marker stepped over first, so the continue
        // below makes a missing picture's marker vanish.
        out += text.mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        // only a bare name, so a marker cannot reach outside the folder
        const QString name = QFileInfo(m.captured(1)).fileName();
        // A name such as "a/../b.png" has become "b.png" here, and one that ends in a slash is
        // empty and counts as missing.
        const QString path = m_options.screenshotDir + QLatin1Char('/') + name;
        QImageReader reader(path);
        const QSize size = reader.size();
        if (name.isEmpty() || !reader.canRead() || !size.isValid()) {
            m_missing.append(name);
            continue;
        }
        // A picture 1280 px wide is drawn at 640, one of 400 stays at 400. Only the width is
        // given, so the height keeps the proportions.
        const int width = qMin(size.width(), kShotMaxWidthPx);
        out += QStringLiteral("<p align=\"center\"><img src=\"%1\" width=\"%2\"><br><i>%3</i></p>")
                   .arg(QUrl::fromLocalFile(path).toString().toHtmlEscaped())
                   .arg(width)
                   .arg(m.captured(2));
    }
    out += text.mid(from);
    return out;
}

// The fonts are checked before any file is touched, so a wrong family name leaves an existing PDF
// as it was.
bool UserGuidePrinter::print(const QString &sourcePath, const QString &pdfPath)
{
    QStringList quoted;
    for (const QString &family : m_options.fontFamilies) {
        // Qt silently substitutes a font it lacks; QFontInfo tells the family really chosen, so a
        // different name means it is not installed.
        if (QFontInfo(QFont(family)).family() != family) {
            m_error = QStringLiteral("font not installed: ") + family;
            return false;
        }
        quoted.append(QLatin1Char('\'') + family + QLatin1Char('\''));
    }
    if (quoted.isEmpty()) {
        m_error = QStringLiteral("no font given");
        return false;
    }
    QFont font(m_options.fontFamilies.constFirst());
    font.setPointSizeF(kBodyFontPt);
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read ") + sourcePath;
        return false;
    }
    const QString html = expand(QString::fromUtf8(source.readAll()));

    QPdfWriter writer(pdfPath);
    // no margins here: QTextDocument::print() keeps 2 cm on every side itself
    if (!writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(), QPageLayout::Millimeter))) {
        m_error = QStringLiteral("cannot set the page layout");
        return false;
    }
    writer.setResolution(kPdfResolutionDpi);
    writer.setCreator(QStringLiteral("vestrel-docgen"));

    QTextDocument document;
    document.setDefaultFont(font);
    // Latin text in the first family, CJK text falls through to the last
    // (fixed-pitch text too, or Qt picks a CJK font of another locale for it)
    const QString families = quoted.join(QLatin1Char(','));
    document.setDefaultStyleSheet(
        QStringLiteral("body { font-family: %1; } tt, code, pre { font-family: %2, %1; }")
            .arg(families, QStringLiteral("'DejaVu Sans Mono'")));
    // The default style sheet is applied while the HTML is parsed, so it has to be set before this
    // call. The title read next exists only after it.
    document.setHtml(html);
    writer.setTitle(document.metaInformation(QTextDocument::DocumentTitle));
    // print() paginates to the writer's page and numbers the pages
    document.print(&writer);
    // The painter inside print() has ended by now, which completes the file, so it can be read
    // back.
    return fixPdfFile(pdfPath);
}

// Patches the whole file in memory and writes it over itself. The length does not change, so
// nothing needs truncating. The family list must not be empty, which print() has checked.
bool UserGuidePrinter::fixPdfFile(const QString &pdfPath)
{
    QFile pdf(pdfPath);
    if (!pdf.open(QIODevice::ReadWrite)) {
        m_error = QStringLiteral("cannot write ") + pdfPath;
        return false;
    }
    QByteArray data = pdf.readAll();
    fixRadicalNames(data, radicalNames(m_options.fontFamilies.constLast()));
    // Opening for read and write creates a file that is absent, so an empty read counts as a
    // failure too.
    if (data.isEmpty() || !pdf.seek(0) || pdf.write(data) != data.size()) {
        m_error = QStringLiteral("cannot write ") + pdfPath;
        return false;
    }
    return true;
}

// Works backwards from the glyphs: first glyph to radical, then each ideograph's glyph is looked
// up there. If U+2F64 and U+7528 share a glyph, the result maps 0x2F64 to 0x7528.
UserGuidePrinter::CodeMap UserGuidePrinter::radicalNames(const QString &cjkFamily)
{
    const QRawFont raw = QRawFont::fromFont(QFont(cjkFamily));
    const auto glyphsOf = [&raw](ushort first, ushort last) {
        QVector<QChar> chars;
        for (uint code = first; code <= last; ++code)
            chars.append(QChar(ushort(code)));
        QVector<quint32> glyphs(chars.size());
        int count = glyphs.size();
        // Each of these characters is a single UTF-16 unit and gives one glyph, so index i stands
        // for first + i. On failure the list is empty and the map simply gets no entries from it.
        if (!raw.glyphIndexesForChars(chars.constData(), chars.size(), glyphs.data(), &count))
            glyphs.clear();
        return glyphs;
    };
    QHash<quint32, ushort> radicalOfGlyph;
    const QVector<quint32> radicalGlyphs = glyphsOf(kFirstRadical, kLastRadical);
    // Glyph 0 means the font lacks the character. Without the test, every lacking ideograph would
    // pass for a lacking radical.
    for (int i = 0; i < radicalGlyphs.size(); ++i)
        if (radicalGlyphs[i] != 0)
            radicalOfGlyph.insert(radicalGlyphs[i], ushort(kFirstRadical + i));
    CodeMap names;
    const QVector<quint32> ideographGlyphs = glyphsOf(kFirstIdeograph, kLastIdeograph);
    for (int i = 0; i < ideographGlyphs.size(); ++i) {
        const auto it = radicalOfGlyph.constFind(ideographGlyphs[i]);
        // The ideographs come in ascending order, so the lowest one wins when several share the
        // glyph.
        if (it != radicalOfGlyph.cend() && !names.contains(it.value()))
            names.insert(it.value(), ushort(kFirstIdeograph + i));
    }
    return names;
}

int UserGuidePrinter::fixRadicalNames(QByteArray &pdf, const CodeMap &names)
{
    static const QRegularExpression hexName(QStringLiteral("<([0-9A-F]{4})>"));
    int fixed = 0;
    int at = 0;
    while ((at = pdf.indexOf("beginbfrange", at)) >= 0) {
        const int end = pdf.indexOf("endbfrange", at);
        if (end < 0)
            break;
        // Latin-1 gives one character per byte, so match positions are byte positions in pdf. The
        // section is a copy, so edits to pdf do not disturb the matching.
        const QString section = QString::fromLatin1(pdf.mid(at, end - at));
        auto matches = hexName.globalMatch(section);
        while (matches.hasNext()) {
            const QRegularExpressionMatch m = matches.next();
            const auto it = names.constFind(ushort(m.captured(1).toUInt(nullptr, 16)));
            if (it == names.cend())
                continue;
            // Four digits replace four, "<2F64>" becoming "<7528>", so end and the later match
            // positions stay valid.
            pdf.replace(at + m.capturedStart(1), 4,
                        QByteArray::number(it.value(), 16).toUpper().rightJustified(4, '0'));
            ++fixed;
        }
        at = end;
    }
    return fixed;
}
