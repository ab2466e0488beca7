#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

// Turns a user guide source (the rich-text subset of HTML that QTextDocument
// reads) into a PDF with the guide's font embedded.
class UserGuidePrinter
{
public:
    struct Options
    {
        QStringList fontFamilies;    // must be installed; the last holds the CJK glyphs
        QString screenshotDir;       // where screenshot markers look for files
        QMap<QString, QString> vars; // @NAME@ in the source becomes the value
    };

    explicit UserGuidePrinter(Options options);

    // Screenshot markers, <!--SCREENSHOT file="x.png" caption="..."-->, become
    // a centred picture with its caption when the file exists and vanish
    // otherwise; the file names left out are collected in missingShots().
    QString expand(const QString &source);

    // Writes the PDF; false with error() set on failure.
    bool print(const QString &sourcePath, const QString &pdfPath);

    using CodeMap = QHash<ushort, ushort>;

    // Qt names the text of a glyph after the lowest code point that maps to
    // it, so 用 (drawn with the same glyph as the Kangxi radical ⽤) would be
    // copied and found as the radical. radicalNames gives, for each radical
    // of the CJK font, the ideograph that shares its glyph; fixRadicalNames
    // rewrites such names in the PDF's ToUnicode maps in place (same length,
    // so the cross-reference offsets stay right) and counts them.
    static CodeMap radicalNames(const QString &cjkFamily);
    static int fixRadicalNames(QByteArray &pdf, const CodeMap &names);

    QString error() const { return m_error; }
    QStringList missingShots() const { return m_missing; }

private:
    bool fixPdfFile(const QString &pdfPath);

    Options m_options;
    QString m_error;
    QStringList m_missing;
};
