/*
 * Turns a short key into the path of an icon or user guide in two stages: the key's file name is
 * looked up in a table and joined to a folder, then that relative path is put below the root.
 * Tables, folders and root are kept in the object, so a lookup reflects whatever was set before
 * it. An unknown key gives an empty path, which passes through the later stages and ends as an
 * empty string or a null icon.
 */
#include "resource_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

ResourceTable res_icon_name()
{
    return {
        {QStringLiteral("blank"), QStringLiteral("blank.ico")},
        {QStringLiteral("chip"), QStringLiteral("chip.ico")},
        {QStringLiteral("close"), QStringLiteral("close.ico")},
        {QStringLiteral("dfile"), QStringLiteral("data_file.ico")},
        {QStringLiteral("efile"), QStringLiteral("edit_file.ico")},
        {QStringLiteral("file"), QStringLiteral("file.ico")},
        {QStringLiteral("help"), QStringLiteral("help_file.ico")},
        {QStringLiteral("language"), QStringLiteral("language.ico")},
        {QStringLiteral("load"), QStringLiteral("load.ico")},
        {QStringLiteral("open"), QStringLiteral("open.ico")},
        {QStringLiteral("ota"), QStringLiteral("ota.ico")},
        {QStringLiteral("param"), QStringLiteral("param.ico")},
        {QStringLiteral("program"), QStringLiteral("program.ico")},
        {QStringLiteral("prohibit"), QStringLiteral("prohibit.ico")},
        {QStringLiteral("remove"), QStringLiteral("remove.ico")},
        {QStringLiteral("run"), QStringLiteral("run.ico")},
        {QStringLiteral("save_cfg"), QStringLiteral("save_cfg.ico")},
        {QStringLiteral("sel"), QStringLiteral("sel.ico")},
        {QStringLiteral("select"), QStringLiteral("select.ico")},
        {QStringLiteral("setting"), QStringLiteral("setting.ico")},
        {QStringLiteral("start"), QStringLiteral("start.ico")},
        {QStringLiteral("unselect"), QStringLiteral("unselect.ico")},
        {QStringLiteral("warn"), QStringLiteral("warn.ico")},
        {QStringLiteral("logo"), QStringLiteral("logo.ico")},
    };
}

ResourceTable res_file_name()
{
    return {
        {QStringLiteral("cn_doc"), QStringLiteral("VESTREL 2.4G OTA 工具用户指南.pdf")},
        {QStringLiteral("en_doc"), QStringLiteral("vestrel 2.4g ota tool user's guide.pdf")},
    };
}

ResourceControl::ResourceControl(const Options &options)
{
    // Default options add no entries, so lookups come back empty until addResource supplies a
    // table; the folders keep the defaults from the header.
    addResource(options.icon, options.file);
    if (options.icon_path)
        iconFolder_ = *options.icon_path;
    if (options.file_path)
        fileFolder_ = *options.file_path;
}

void ResourceControl::addResource(const std::optional<ResourceTable> &icon,
                                  const std::optional<ResourceTable> &file)
{
    // Merging keeps the earlier entries, but a key already in the table takes the new file name.
    if (icon)
        icons_.insert(*icon);
    if (file)
        files_.insert(*file);
}

QString ResourceControl::joined(const QString &folder, const ResourceTable &table,
                                const QString &key, bool backslash)
{
    const auto it = table.constFind(key);
    if (it == table.cend())
        return {};
    // Works on a copy, so the separator change below never reaches the table. With an empty folder
    // the file name stands alone, without a leading slash.
    QString path = folder.isEmpty() ? *it : folder + QLatin1Char('/') + *it;
    // True gives forward slashes and false gives backslashes: with the default folder, "run"
    // becomes res/image/run.ico or res\image\run.ico.
    if (backslash)
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    else
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

QString ResourceControl::getImagePath(const QString &key, bool backslash) const
{
    return joined(iconFolder_, icons_, key, backslash);
}

QString ResourceControl::getFilePath(const QString &key, bool backslash) const
{
    return joined(fileFolder_, files_, key, backslash);
}

QString ResourceControl::root() const
{
    return root_.isEmpty() ? QCoreApplication::applicationDirPath() : root_;
}

QString ResourceControl::realPath(const QString &relative) const
{
    // Without this, an unknown key would resolve to the root folder itself.
    if (relative.isEmpty())
        return {};
    QString tail = relative;
    // Only the dot is removed; its slash stays as the separator after the root, so "./res/a.ico"
    // and "res/a.ico" both become "/res/a.ico".
    if (tail.startsWith(QLatin1String("./")))
        tail.remove(0, 1);
    else if (!tail.startsWith(QLatin1Char('/')))
        tail.prepend(QLatin1Char('/'));
    return QDir::toNativeSeparators(root() + tail);
}

QString ResourceControl::getImageRealPath(const QString &key) const
{
    return realPath(getImagePath(key));
}

QString ResourceControl::getFileRealPath(const QString &key) const
{
    return realPath(getFilePath(key));
}

QIcon ResourceControl::getIcon(const QString &key) const
{
    const QString path = getImageRealPath(key);
    if (path.isEmpty())
        return {};
    QIcon icon;
    // addFile takes every size an icon file holds; a missing file gives no icon.
    if (QFileInfo::exists(path))
        icon.addFile(path, QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}
