/*
 * Draws dots that timed animations move across the widget. Each dot has an endless sequence that
 * changes its x and opacity; every change of x asks for a repaint, and paintEvent reads the
 * current values of all dots. Showing the widget starts the sequences and hiding it stops them.
 */
#include "metro_circle_progress.h"

#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include <algorithm>

namespace {

// Positions in per cent of the width: fade in from 0 to 25, cross to 75, fade out up to 100.
constexpr qreal kFadeInEnd = 25.0;
constexpr qreal kCrossEnd = 75.0;
constexpr qreal kRightEdge = 100.0;
constexpr int kPreferredWidth = 100;

// The property name must match a Q_PROPERTY of CircleItem, since it is looked up at run time. The
// animation has no parent here; the group it is added to takes ownership.
QPropertyAnimation *linear(CircleItem *item, const char *property, qreal from, qreal to, int ms)
{
    auto *animation = new QPropertyAnimation(item, property);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(ms);
    return animation;
}

QParallelAnimationGroup *fade(CircleItem *item, qreal opacityFrom, qreal opacityTo, qreal xFrom,
                              qreal xTo)
{
    using P = MetroCircleProgress;
    auto *group = new QParallelAnimationGroup;
    group->addAnimation(linear(item, "opacity", opacityFrom, opacityTo, P::kFadeMs));
    group->addAnimation(linear(item, "x", xFrom, xTo, P::kFadeMs));
    return group;
}

} // namespace

void CircleItem::setX(qreal x)
{
    x_ = x;
    emit valueChanged();
}

MetroCircleProgress::MetroCircleProgress(QWidget *parent, int radius, const QColor &color,
                                         const QColor &backgroundColor)
    : QWidget(parent)
    , radius_(radius)
    , color_(color)
    , backgroundColor_(backgroundColor)
{
    createAnimations();
}

MetroCircleProgress::~MetroCircleProgress()
{
    // The groups animate the dots: stop them before either goes away.
    for (auto &[item, animation] : items_) {
        // Deleting the sequence also deletes the animations inside it, and these refer to the dot,
        // so the dot goes last.
        animation->stop();
        delete animation;
        delete item;
    }
}

void MetroCircleProgress::createAnimations()
{
    for (int i = 0; i < kDotCount; ++i) {
        auto *item = new CircleItem;
        // Qt merges the update requests of several dots into one paint event.
        connect(item, &CircleItem::valueChanged, this, qOverload<>(&QWidget::update));

        auto *sequence = new QSequentialAnimationGroup;
        sequence->addPause(kDotStaggerMs * i);
        sequence->addAnimation(fade(item, 0.0, 1.0, 0.0, kFadeInEnd));
        sequence->addAnimation(linear(item, "x", kFadeInEnd, kCrossEnd, kCrossMs));
        sequence->addAnimation(fade(item, 1.0, 0.0, kCrossEnd, kRightEdge));
        // The closing pause gives all dots the same loop length, so they stay in step over many
        // loops. Dot 1 takes 150 + 120 + 1000 + 120 + 450 = 1840 ms, which is kLoopMs.
        sequence->addPause(kDotStaggerMs * (kDotCount - 1 - i));
        sequence->setLoopCount(-1);
        items_.emplace_back(item, sequence);
    }
}

void MetroCircleProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // All started together, so that the dots keep their stagger.
    for (auto &entry : items_)
        entry.second->start();
}

// Stopped, not paused: the next show starts every sequence from its beginning.
void MetroCircleProgress::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    for (auto &entry : items_)
        entry.second->stop();
}

void MetroCircleProgress::setRadius(int radius)
{
    if (radius_ == radius)
        return;
    radius_ = radius;
    update();
}

void MetroCircleProgress::setColor(const QColor &color)
{
    if (color_ == color)
        return;
    color_ = color;
    update();
}

void MetroCircleProgress::setBackgroundColor(const QColor &color)
{
    if (backgroundColor_ == color)
        return;
    backgroundColor_ = color;
    update();
}

QSize MetroCircleProgress::sizeHint() const
{
    return {kPreferredWidth, 2 * radius_};
}

void MetroCircleProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), backgroundColor_);
    painter.setPen(Qt::NoPen);

    // The dots grow with the widget's height, between radius and twice radius.
    const qreal r = std::clamp(qreal(radius_) * height() / 200.0, qreal(radius_), 2.0 * radius_);
    // With radius 4, r stays 4 up to a height of 200 and reaches its limit of 8 at 400.
    const qreal d = 2 * r;
    for (const auto &entry : items_) {
        const CircleItem *item = entry.first;
        QColor brush = color_;
        brush.setAlphaF(std::clamp(item->opacity(), 0.0, 1.0));
        painter.setBrush(brush);
        // At x = 0 the dot lies just outside the left edge, which hides it during its first pause.
        // At x = 100 it touches the right edge from inside.
        const qreal left = item->x() / 100.0 * width() - d;
        const qreal top = (height() - r) / 2.0;
        // Corner radii of half the side turn the square into a circle.
        painter.drawRoundedRect(QRectF(left, top, d, d), r, r);
    }
}
