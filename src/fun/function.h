#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QWidget;

// Desktop functions shared by the menus, the main window and the panels.
// Dialogs and shell calls are virtual so tests can answer them; the program
// itself uses the native dialogs.
class Function
{
public:
    enum RunMode { DevelopmentRun = 0, SingleExecutable = 1, FolderPackage = 2 };

    virtual ~Function() = default;

    int checkSelfMode() const;
    static int checkSelfMode(const QString &programPath);

    virtual QString getOpenFileName(const QString &title, const QStringList &fmts = {},
                                    const QString &f_dir = {}, QWidget *parent = nullptr);
    virtual QString getSaveFileName(const QString &title, const QStringList &fmts = {},
                                    const QString &f_dir = {}, const QString &name = {},
                                    QWidget *parent = nullptr);
    virtual QString getSaveDirName(const QString &title, const QString &f_dir = {},
                                   QWidget *parent = nullptr);
    virtual bool explorerViewFile(const QString &path);
    virtual bool openAndRun(const QString &path);
    virtual bool openAddress(const QString &url);

    static QString openFileFilter(const QStringList &fmts);
    static QString saveFileFilter(const QStringList &fmts);

    static QString getRelPath(const QString &path);
    static QString getAbsPath(const QString &path);

    static std::optional<QRect> getCurrentScreenRect();

    // The program's usual colours of messages and results.
    static QColor successColor() { return QColor(0, 200, 0); }
    static QColor failColor() { return QColor(200, 0, 0); }
    // Questions and the busy state.
    static QColor askColor() { return QColor(255, 100, 0); }

    static QString getHtmlStr(const QString &txt, const QColor &color = Qt::black, int size = 3,
                              bool bold = false);
    // A null QVariant at a position of `colors` or `bolds` takes the default.
    static QString getHtmlFromStrs(const QStringList &txts, const QVariantList &colors = {},
                                   const QVariantList &bolds = {}, const QList<int> &sizes = {});

    static QIcon getStandardIcon(int n);

    static bool checkAndCreateDir(const QString &path);
    static QString getFileName(const QString &f_dir, const QString &name);
    static QString getFloatText(double value, int p_n = 8);
};
