#pragma once

#include "mfunction.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>
#include <variant>

class QCompleter;
class QLayout;
class QSortFilterProxyModel;

// A value taken in value mode: an integer (modes 0 and 1), a double (mode 2)
// or a text (mode 3).
using ComboValue = std::variant<qint64, double, QString>;

// The kit's drop-down list. List mode: the owner hears of index changes and
// may refill the list before it drops down; optionally typing searches it.
// Value mode: the edit text is a checked value and the entries are suggestions.
class MyQComboBox : public QComboBox
{
    Q_OBJECT

public:
    enum ValueMode { DEC_MODE = 0, HEX_MODE = 1, FLOAT_MODE = 2, TEXT_MODE = 3 };
    enum TakeMode { TAKE_TYPING = 0, TAKE_FINISHED = 1, TAKE_ENTER = 2 };
    static constexpr int FILTER_VISIBLE_COUNT = 7;
    static constexpr int ENTRY_MARGIN = 10;    // pixels added to the widest entry
    static constexpr int SCROLL_BAR_ROOM = 30; // pixels added when the list scrolls

    using DroppedDownCallback = std::function<void()>;
    using IndexCallback = std::function<void(int index)>;
    using ValueCallback = std::function<void(const ComboValue &value, int take_mode)>;

    struct ListParams
    {
        ListParams(DroppedDownCallback dropped_down = nullptr, IndexCallback index_changed = nullptr,
                   bool searchable_ = false)
            : droppedDown(std::move(dropped_down)), indexChanged(std::move(index_changed)),
              searchable(searchable_)
        {
        }

        DroppedDownCallback droppedDown;
        IndexCallback indexChanged;
        bool searchable = false;
    };

    struct ValueParams
    {
        ValueParams(int mode_ = DEC_MODE, QVariant min = QVariant(), QVariant max = QVariant(),
                    ValueCallback callback_ = nullptr, int decimals_ = -1)
            : mode(mode_), minimum(std::move(min)), maximum(std::move(max)),
              callback(std::move(callback_)), decimals(decimals_)
        {
        }

        int mode = DEC_MODE;
        QVariant minimum;
        QVariant maximum;
        ValueCallback callback;
        int decimals = -1;
    };

    explicit MyQComboBox(QWidget *parent = nullptr, QComboBox *cbx = nullptr,
                         QLayout *layout = nullptr);
    ~MyQComboBox() override;

    MFunction mfun;
    QFontMetrics font_metrics;

    // `mode` false with list parameters, true with value parameters.
    bool setMode(bool mode, const ListParams &param);
    bool setMode(bool mode, const ValueParams &param);
    bool setEditMode(int mode, const QVariant &min_value, const QVariant &max_value,
                     ValueCallback edit_callback, int fpn = -1);
    bool setDroppedDown(DroppedDownCallback call_back, bool event = true);
    void setIndexChanged(IndexCallback func);

    // Any thread: carried out on the GUI thread, in call order, with no callback.
    void resetView(const QStringList &items, int idx = 0);
    void setEditStrValue(const QString &text, int idx = -1);
    void setEditDecValue(qint64 value, int n = -1, int idx = -1);
    void setEditHexValue(qint64 value, int n = -1, int idx = -1);
    void setEditFloatValue(double value, int p_n = -1, int idx = -1);

    // The current text read as 1 hexadecimal, 2 double, 3 text, else decimal.
    std::optional<ComboValue> getCurrentValue(int fmt = DEC_MODE) const;

    void showPopup() override;

signals:
    void droppedDownRequested();
    void listUpdateRequested(const QStringList &items, int idx);
    void editUpdateRequested(const QString &text, int idx);

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void resetFields();
    void disconnectAll();
    void setupSearch();
    void attachIndexHandler();
    void detachIndexHandler();
    void attachEditHandlers();
    void detachEditHandlers();
    void setListView(const QStringList &items, int idx);
    void setEditView(const QString &text, int idx);
    void onIndexValue();
    void onSearchText(const QString &text);
    int filterWith(const QString &text);
    void checkTypedValue(const QString &text);
    void onEditingFinished();
    void takeValue(const ComboValue &value, int take_mode);
    int bestMatch(const QString &text) const;
    void widenFor(const QStringList &texts, int visible);
    QStringList filteredTexts() const;
    QStringList entryTexts() const;

    IndexCallback index_callback;
    bool value_mode_on = false;
    int value_mode = -1;
    QVariant minimum = qint64(0);
    QVariant maximum = qint64(0);
    ComboValue stored_value = qint64(0);
    std::atomic<int> decimals{-1}; // also read by the edit setters on any thread
    ValueCallback value_callback;
    QSortFilterProxyModel *filter_model = nullptr;
    QCompleter *completer = nullptr;
    int filter_visible_count = FILTER_VISIBLE_COUNT;

    QMetaObject::Connection index_connection;
    QMetaObject::Connection activated_connection; // value mode: an entry picked again
    QMetaObject::Connection search_connection;
    QMetaObject::Connection finished_connection;
    QMetaObject::Connection edit_update_connection;
    QList<QMetaObject::Connection> dropped_down_connections;
};
