#pragma once

#include <QColor>
#include <QObject>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QAbstractAnimation;

// One dot of the loading animation. `x` is its position in per cent of the
// widget's width.
class CircleItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qreal x READ x WRITE setX)
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    explicit CircleItem(QObject *parent = nullptr) : QObject(parent) {}

    qreal x() const { return x_; }
    void setX(qreal x);
    qreal opacity() const { return opacity_; }
    // No repaint here: the x animations running at the same time repaint.
    void setOpacity(qreal opacity) { opacity_ = opacity; }

signals:
    void valueChanged();

private:
    qreal x_ = 0.0;
    qreal opacity_ = 1.0;
};

// A row of dots that fade in on the left, cross the widget and fade out on
// the right, one after the other.
class MetroCircleProgress : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int radius READ radius WRITE setRadius)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)

public:
    static constexpr int kDotCount = 5;
    static constexpr int kDotStaggerMs = 150;
    static constexpr int kFadeMs = 120;
    static constexpr int kCrossMs = 1000;
    // One loop of every dot: its stagger before and after, two fades and the crossing.
    static constexpr int kLoopMs = kDotStaggerMs * (kDotCount - 1) + 2 * kFadeMs + kCrossMs;

    explicit MetroCircleProgress(QWidget *parent = nullptr, int radius = 5,
                                 const QColor &color = QColor(24, 189, 155),
                                 const QColor &backgroundColor = Qt::transparent);
    ~MetroCircleProgress() override;

    int radius() const { return radius_; }
    void setRadius(int radius);
    QColor color() const { return color_; }
    void setColor(const QColor &color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color);

    QSize sizeHint() const override;

    const CircleItem &dot(int index) const { return *items_.at(index).first; }
    QAbstractAnimation *animation(int index) const { return items_.at(index).second; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The dots move only while they can be seen: a hidden widget keeps no
    // animation timer running.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void createAnimations();

    int radius_;
    QColor color_;
    QColor backgroundColor_;
    std::vector<std::pair<CircleItem *, QAbstractAnimation *>> items_;
};
