// Generates a PDF user guide from its rich-text source:
//   vestrel-docgen [--font FAMILY,...] [--screenshots DIR] [--set NAME=VALUE]...
//                  SOURCE.html OUTPUT.pdf
#include "user_guide_printer.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

// Exits with 0 when the PDF is written, even if screenshots were left out, 1 when printing fails
// and 2 when the two file names are not given.
int main(int argc, char *argv[])
{
    // no display is needed to print
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen in this constructor, so the variable has to be set before it. A value
    // the user has set is kept.
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption fontOpt(
        QStringLiteral("font"), QStringLiteral("Body font families, the CJK one last."),
        QStringLiteral("family,..."), QStringLiteral("DejaVu Sans,Noto Sans CJK SC"));
    const QCommandLineOption shotOpt(QStringLiteral("screenshots"),
                                     QStringLiteral("Folder of the screenshots."),
                                     QStringLiteral("dir"));
    const QCommandLineOption setOpt(QStringLiteral("set"),
                                    QStringLiteral("Replace @NAME@ in the source."),
                                    QStringLiteral("NAME=VALUE"));
    parser.addOptions({fontOpt, shotOpt, setOpt});
    parser.addPositionalArgument(QStringLiteral("source"), QStringLiteral("Guide source (.html)."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("PDF to write."));
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    // showHelp() ends the process, so files[0] and files[1] exist below.
    if (files.size() != 2)
        parser.showHelp(2);

    UserGuidePrinter::Options options;
    // The order is kept, since the printer takes the first family for the body and the last for
    // CJK.
    options.fontFamilies = parser.value(fontOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    options.screenshotDir = parser.value(shotOpt);
    for (const QString &pair : parser.values(setOpt)) {
        // Splits at the first '=', so "A=b=c" sets A to "b=c". A pair with no '=' or no name is
        // skipped.
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            options.vars.insert(pair.left(eq), pair.mid(eq + 1));
    }
    UserGuidePrinter printer(options);
    QTextStream err(stderr);
    if (!printer.print(files[0], files[1])) {
        err << printer.error() << '\n';
        return 1;
    }
    // Missing pictures are only reported, because the guide is complete without them.
    for (const QString &name : printer.missingShots())
        err << "screenshot not found, left out: " << name << '\n';
    return 0;
}
