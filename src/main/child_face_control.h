#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class FacePanel;
class MainWindow;

// Makes one working panel: a widget, parented to the main window, that
// implements FacePanel.
using PanelFactory = std::function<QWidget *(MainWindow *owner)>;

template <class Panel>
PanelFactory panelOf()
{
    return [](MainWindow *owner) -> QWidget * { return new Panel(owner); };
}

// The panel host: creates the panels, keeps the selected one (the setting
// `face`) and passes the main window's calls on to them. An exception from a
// panel is ignored and the host goes on with the next panel.
class ChildFaceControl
{
public:
    // `face` values of initFaceView besides a panel index.
    static constexpr int kEveryPanel = -1;
    static constexpr int kSelectedPanel = -2;

    ChildFaceControl(MainWindow *main, std::vector<PanelFactory> factories);

    void initChildFace();
    // Worker thread: applies the stored language, then lets every panel read
    // its settings and load its data. The result is the language table load.
    bool loadFaceInfo();
    void setInit();
    void initFaceView(bool first = false, int face = kEveryPanel);
    void reflashView();
    void setSelectChildFace(int index);
    QString getChildConfigName() const;
    QString getChildConfigHead() const;
    void exitBeforeDo();
    // Every panel agrees to the program's close.
    bool exitAllowed();
    // Worker thread: the selected panel reads its settings and loads its data.
    bool loadChildFaceInfo();

    int panelCount() const { return int(panels_.size()); }
    int selectedIndex() const { return selected_; }
    FacePanel *panel(int index) const;

private:
    FacePanel *selected() const { return panel(selected_); }

    MainWindow *main_;
    std::vector<PanelFactory> factories_;
    std::vector<FacePanel *> panels_;
    int selected_ = 0;
};
