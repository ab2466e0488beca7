#include "app_context.h"

#include "language_string_dict.h"
#include "settings_schema.h"

#include <QtGlobal>

namespace {

std::unique_ptr<AppContext> &slot()
{
    static std::unique_ptr<AppContext> context;
    return context;
}

} // namespace

AppContext::AppContext(QApplication *app, const Version &version)
    : main_app(app)
    , version(version)
    , res(ResourceControl::Options{res_icon_name(), res_file_name(), std::nullopt, std::nullopt})
    , fun(std::make_unique<Function>())
    , folders(AppFolders::forProgram(QString(), version.config_file_name))
{
}

void AppContext::first_init(QApplication *app, const Version &version)
{
    slot().reset(new AppContext(app, version));
}

bool AppContext::exists()
{
    return slot() != nullptr;
}

AppContext &AppContext::instance()
{
    Q_ASSERT_X(slot(), "gol", "first_init has not run");
    return *slot();
}

bool AppContext::init()
{
    if (!language.load(language_string_dict()))
        return false;
    // A stored mode that is null, not a whole number or no language index
    // leaves the mode at 0: start-up goes on in Simplified Chinese.
    const auto stored = face_cfg.getConfig({SettingsSchema::KEY_LANGUAGE});
    if (!stored.empty())
        language.setMode(stored.front());
    return true;
}
