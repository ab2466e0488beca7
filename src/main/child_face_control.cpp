/*
 * Creates the panels and forwards calls from the main window to one or all of them. initChildFace
 * has to run first, because the other methods work on the list it fills; setInit then picks the
 * panel from the stored setting and prepares every view. Each panel call is wrapped so that an
 * exception is logged and goes no further.
 */
#include "child_face_control.h"

#include "app_context.h"
#include "caught_exception.h"
#include "face_panel.h"
#include "main_window.h"
#include "settings_schema.h"

namespace {

// Runs one panel operation; a panel's failure must not stop the others.
template <class Operation>
void ignoringErrors(Operation &&operation)
{
    try {
        operation();
    } catch (...) {
        qWarning("Panel operation failed: %s", qUtf8Printable(caughtExceptionText()));
    }
}

} // namespace

ChildFaceControl::ChildFaceControl(MainWindow *main, std::vector<PanelFactory> factories)
    : main_(main)
    , factories_(std::move(factories))
{
}

// A factory that yields no panel leaves no gap: if the second of three fails this way, the third
// gets index 1.
void ChildFaceControl::initChildFace()
{
    for (const PanelFactory &factory : factories_) {
        if (FacePanel *made = main_->addChildFace(factory))
            panels_.push_back(made);
    }
}

// Null for an index outside the list, so selected() is null while there are no panels and its
// callers test for that.
FacePanel *ChildFaceControl::panel(int index) const
{
    if (index < 0 || index >= panelCount())
        return nullptr;
    return panels_[std::size_t(index)];
}

bool ChildFaceControl::loadFaceInfo()
{
    // Runs before the panels read their settings; a failure here does not keep them from loading.
    const bool ok = gol().init();
    for (FacePanel *each : panels_) {
        ignoringErrors([each] {
            // If reading the settings throws, this panel's load is skipped too, but the next panel
            // still gets both calls.
            each->initFaceConfig();
            each->loadFaceInfo();
        });
    }
    return ok;
}

void ChildFaceControl::setInit()
{
    // Null keeps panel 0 and leaves the setting alone; any stored value that
    // names no panel selects panel 0 and is written back as 0.
    int index = 0;
    const auto stored = gol().face_cfg.getConfig({SettingsSchema::KEY_FACE});
    if (!stored.empty()) {
        const auto &face = stored.front();
        // With three panels, 2 is accepted, while 3, -1 or "1" fall back to 0.
        if (face.is_number_integer() && face.get<long long>() >= 0 &&
            face.get<long long>() < panelCount())
            index = face.get<int>();
        else
            gol().face_cfg.setConfig({{SettingsSchema::KEY_FACE, 0}});
    }
    // Set directly, because setSelectChildFace would return early for an unchanged index and the
    // main window would not be told.
    selected_ = index;
    main_->setSelectChildFace(index);
    initFaceView(true, kEveryPanel);
}

void ChildFaceControl::initFaceView(bool first, int face)
{
    for (int i = 0; i < panelCount(); ++i) {
        // With panel 1 selected, kSelectedPanel lets only panel 1 through, and a face of 2 only
        // panel 2.
        if (face != kEveryPanel && face != i && !(face == kSelectedPanel && i == selected_))
            continue;
        FacePanel *each = panels_[std::size_t(i)];
        ignoringErrors([each, first] {
            each->initFaceConfig();
            each->initFaceView(first);
            if (!first)
                each->reflashView();
        });
    }
}

void ChildFaceControl::reflashView()
{
    if (FacePanel *current = selected())
        ignoringErrors([current] { current->reflashView(); });
}

void ChildFaceControl::setSelectChildFace(int index)
{
    if (index == selected_)
        return;
    // Changed before reflashView, which refreshes whichever panel is selected at that moment.
    selected_ = index;
    gol().face_cfg.setConfig({{SettingsSchema::KEY_FACE, index}});
    main_->setSelectChildFace(index);
    reflashView();
}

QString ChildFaceControl::getChildConfigName() const
{
    QString name;
    // Without a selected panel, or when it throws, the name stays empty.
    if (const FacePanel *current = selected())
        ignoringErrors([&] { name = current->getConfigName(); });
    return name;
}

QString ChildFaceControl::getChildConfigHead() const
{
    QString head;
    if (const FacePanel *current = selected())
        ignoringErrors([&] { head = current->getConfigHead(); });
    return head;
}

void ChildFaceControl::exitBeforeDo()
{
    for (FacePanel *each : panels_)
        ignoringErrors([each] { each->exitBeforeDo(); });
}

bool ChildFaceControl::exitAllowed()
{
    bool allowed = true;
    for (FacePanel *each : panels_) {
        // A panel that fails to answer does not hold the program open.
        bool panel_allows = true;
        ignoringErrors([&] { panel_allows = each->exitAllowed(); });
        allowed = allowed && panel_allows;
        // The first refusal ends the round, so later panels are not asked.
        if (!allowed)
            break;
    }
    return allowed;
}

bool ChildFaceControl::loadChildFaceInfo()
{
    if (FacePanel *current = selected()) {
        ignoringErrors([current] {
            current->initFaceConfig();
            current->loadFaceInfo();
        });
    }
    // True even if no panel is selected or the load threw; the log is the only trace of a failure.
    return true;
}
