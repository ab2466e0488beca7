#pragma once

#include <QIcon>
#include <QMap>
#include <QString>

#include <optional>

using ResourceTable = QMap<QString, QString>;

// The icon table: key -> file in res/image.
ResourceTable res_icon_name();
// The user-guide table: key -> file in res/file.
ResourceTable res_file_name();

// Finds the program's icons and user guides by key below the resource root,
// the folder that holds the program's packaged files (for this build: the
// executable's folder, beside which the build lays out res/).
class ResourceControl
{
public:
    struct Options
    {
        std::optional<ResourceTable> icon;
        std::optional<ResourceTable> file;
        std::optional<QString> icon_path;
        std::optional<QString> file_path;
    };

    ResourceControl() : ResourceControl(Options{}) {}
    explicit ResourceControl(const Options &options);

    void addResource(const std::optional<ResourceTable> &icon,
                     const std::optional<ResourceTable> &file = std::nullopt);
    void setImagePath(const QString &path) { iconFolder_ = path; }
    void setFilePath(const QString &path) { fileFolder_ = path; }
    void setRoot(const QString &root) { root_ = root; }

    QString getImagePath(const QString &key, bool backslash = true) const;
    QString getFilePath(const QString &key, bool backslash = true) const;
    QString getImageRealPath(const QString &key) const;
    QString getFileRealPath(const QString &key) const;
    QIcon getIcon(const QString &key) const;

    QString root() const;

private:
    static QString joined(const QString &folder, const ResourceTable &table, const QString &key,
                          bool backslash);
    QString realPath(const QString &relative) const;

    ResourceTable icons_;
    ResourceTable files_;
    QString iconFolder_ = QStringLiteral("res/image");
    QString fileFolder_ = QStringLiteral("res/file");
    QString root_;
};
