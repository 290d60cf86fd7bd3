// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/log_view.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <string>

namespace vadrel::widgets {

namespace {

constexpr int kRefreshMs = 33;  // at most about 30 screen updates a second
constexpr int kAutoScrollMs = 50;
constexpr int kLeftMargin = 3;
constexpr int kTopMargin = 2;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Length in UTF-16 units, as QString::fromUtf8 counts it (also for malformed bytes).
int utf16Length(std::string_view text) {
    if (isAscii(text)) return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    return static_cast<int>(toQString(text).size());
}

int clampToInt(uint64_t value) {
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

// Lines longer than this many bytes are shown cut, at a character boundary, with a mark; their
// whole text stays in the store for copying and saving. Measuring and drawing a line costs in
// proportion to its length, on every paint and every click.
constexpr std::size_t kShownBytes = 4096;
const QString kCutMark = QStringLiteral(" … (Zeile gekürzt)");

std::string_view shownPart(std::string_view line) {
    if (line.size() <= kShownBytes) return line;
    std::size_t cut = kShownBytes;
    // Back to the start of a UTF-8 sequence, so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut);
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);

    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &LogView::refresh);

    updateFontMetrics();
    updateScrollBars();
}

LogView::~LogView() = default;

void LogView::add(std::string_view text) {
    store_.add(text);
    if (text.size() > longestBytes_) {
        longestBytes_ = text.size();
        longestLine_ = store_.count() - 1;
    }
    if (!refreshTimer_.isActive()) refreshTimer_.start();
}

void LogView::clear() {
    QString removed = QAccessible::isActive() ? announcedText() : QString();
    store_.clear();
    resetView();
    if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, 0, removed);
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::setText(std::string_view text) {
    QString removed = QAccessible::isActive() ? announcedText() : QString();
    store_.setText(text);
    resetView();
    // The first of the longest lines, from the line ends the store keeps.
    std::size_t previousEnd = 0;
    for (std::size_t i = 0; i < store_.count(); ++i) {
        const std::size_t lineEnd = store_.lineEnd(i);
        if (lineEnd - previousEnd > longestBytes_) {
            longestBytes_ = lineEnd - previousEnd;
            longestLine_ = i;
        }
        previousEnd = lineEnd;
    }
    refreshedLines_ = store_.count();
    refresh();
    verticalScrollBar()->setValue(0);  // a replaced text is read from its beginning
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, removed, announcedText());
        QAccessible::updateAccessibility(&event);
    }
}

std::ptrdiff_t LogView::overheadBytes() const {
    return store_.overheadBytes() +
           static_cast<std::ptrdiff_t>(sizeof(*this) - sizeof(store_) +
                                       utf16Ends_.capacity() * sizeof(uint64_t));
}

void LogView::resetView() {
    anchor_ = cursor_ = Position{};
    dragging_ = false;
    widestPx_ = 0;
    longestLine_ = 0;
    longestBytes_ = 0;
    measuredLongest_ = SIZE_MAX;
    refreshedLines_ = 0;
    utf16Ends_.clear();
    utf16Ends_.shrink_to_fit();
    scannedLines_ = 0;
    ascii_ = true;
    refreshTimer_.stop();
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void LogView::scheduleRefresh() {
    if (!refreshTimer_.isActive()) refreshTimer_.start();
}

void LogView::refresh() {
    refreshTimer_.stop();
    const bool follow = atBottom();
    if (longestLine_ != measuredLongest_ && longestLine_ < store_.count()) {
        widestPx_ = std::max(widestPx_, textWidth(longestLine_));
        measuredLongest_ = longestLine_;
    }
    updateScrollBars();
    if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();

    const std::size_t firstNew = refreshedLines_;
    refreshedLines_ = store_.count();
    if (QAccessible::isActive() && firstNew < store_.count()) {
        // Appended lines continue the text after a line break (none before the first line).
        const Position from{firstNew, 0};
        QString inserted = textBetween(from, Position{store_.count(), INT_MAX});
        int at = 0;
        if (firstNew > 0) {
            inserted.prepend(QLatin1Char('\n'));
            at = offsetOf(Position{firstNew - 1, INT_MAX});
        }
        QAccessibleTextInsertEvent event(this, at, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

QString LogView::announcedText() const {
    if (refreshedLines_ == 0) return QString();
    return textBetween(Position{}, Position{refreshedLines_ - 1, INT_MAX});
}

int LogView::visibleLines() const {
    return std::max(1, (viewport()->height() - kTopMargin) / pitch_);
}

void LogView::updateScrollBars() {
    const int visible = visibleLines();
    const std::size_t n = store_.count();
    QScrollBar* vbar = verticalScrollBar();
    vbar->setPageStep(visible);
    vbar->setRange(0, n > static_cast<std::size_t>(visible) ? clampToInt(n - visible) : 0);

    QScrollBar* hbar = horizontalScrollBar();
    const int width = viewport()->width();
    hbar->setPageStep(std::max(1, width));
    hbar->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    hbar->setRange(0, std::max(0, widestPx_ + 2 * kLeftMargin - width));
}

void LogView::updateFontMetrics() {
    const QFontMetrics fm = fontMetrics();
    pitch_ = std::max(1, fm.height());
    ascent_ = fm.ascent();
}

QString LogView::shownText(std::size_t index) const {
    return toQString(shownPart(store_.line(index)));
}

bool LogView::isCut(std::size_t index) const {
    return store_.line(index).size() > kShownBytes;
}

int LogView::textWidth(std::size_t index) const {
    const QFontMetrics fm = fontMetrics();
    return fm.horizontalAdvance(shownText(index)) +
           (isCut(index) ? fm.horizontalAdvance(kCutMark) : 0);
}

bool LogView::atBottom() const {
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

std::size_t LogView::firstVisibleLine() const {
    return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QFontMetrics fm = fontMetrics();
    const QPalette& pal = palette();
    const int height = viewport()->height();
    const int x0 = kLeftMargin - horizontalScrollBar()->value();
    const std::size_t n = store_.count();
    const Position selStart = selectionStart();
    const Position selEnd = selectionEnd();
    const bool selecting = hasSelection();
    int widest = widestPx_;

    painter.setPen(pal.color(QPalette::Text));
    std::size_t index = firstVisibleLine();
    for (int y = kTopMargin; y < height && index < n; y += pitch_, ++index) {
        const QString text = shownText(index);
        const int baseline = y + ascent_;
        painter.drawText(x0, baseline, text);
        int textWidth = fm.horizontalAdvance(text);
        if (isCut(index)) {
            painter.save();
            painter.setPen(pal.color(QPalette::PlaceholderText));
            painter.drawText(x0 + textWidth, baseline, kCutMark);
            painter.restore();
            textWidth += fm.horizontalAdvance(kCutMark);
        }
        widest = std::max(widest, textWidth);

        if (!selecting || index < selStart.line || index > selEnd.line) continue;
        const int from = index == selStart.line ? std::min<int>(selStart.column, text.size()) : 0;
        const int to = index == selEnd.line ? std::min<int>(selEnd.column, text.size())
                                            : static_cast<int>(text.size());
        // A selected line break shows as a space's width past the end.
        const int breakWidth = index < selEnd.line ? fm.horizontalAdvance(QLatin1Char(' ')) : 0;
        const int left = x0 + fm.horizontalAdvance(text, from);
        const QRect band(left, y, fm.horizontalAdvance(text, to) - (left - x0) + breakWidth,
                         pitch_);
        if (band.width() <= 0) continue;
        painter.fillRect(band, pal.color(QPalette::Highlight));
        painter.save();
        painter.setClipRect(band);
        painter.setPen(pal.color(QPalette::HighlightedText));
        painter.drawText(x0, baseline, text);
        painter.restore();
    }
    if (widest > widestPx_) {
        // Changing the scroll range here could resize the viewport while it paints.
        widestPx_ = widest;
        scheduleRefresh();
    }
}

void LogView::resizeEvent(QResizeEvent*) {
    const bool follow = atBottom();
    updateScrollBars();
    if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateFontMetrics();
        widestPx_ = 0;
        measuredLongest_ = SIZE_MAX;
        refresh();
    }
}

void LogView::scrollContentsBy(int, int) {
    viewport()->update();
}

bool LogView::event(QEvent* event) {
    // Take Ctrl+C and Ctrl+A before window shortcuts do, as the Qt text widgets do.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* vbar = verticalScrollBar();
    QScrollBar* hbar = horizontalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else {
        switch (event->key()) {
            case Qt::Key_PageUp:
                vbar->triggerAction(QAbstractSlider::SliderPageStepSub);
                break;
            case Qt::Key_PageDown:
                vbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
                break;
            case Qt::Key_Up:
                vbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
                break;
            case Qt::Key_Down:
                vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                break;
            case Qt::Key_Left:
                hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
                break;
            case Qt::Key_Right:
                hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                break;
            case Qt::Key_Home:
                vbar->triggerAction(QAbstractSlider::SliderToMinimum);
                break;
            case Qt::Key_End:
                vbar->triggerAction(QAbstractSlider::SliderToMaximum);
                break;
            default:
                event->ignore();
                return;  // the log is read-only: typing changes nothing
        }
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Position at = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
    cursor_ = at;
    dragging_ = true;
    lastDragPoint_ = event->position().toPoint();
    selectionChanged();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragTo(event->position().toPoint());
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    if (autoScrollTimer_) {
        killTimer(autoScrollTimer_);
        autoScrollTimer_ = 0;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || store_.count() == 0) return;
    // Selects the run of non-blank characters under the mouse, such as one number.
    const Position at = positionAt(event->position().toPoint());
    const QString text = shownText(at.line);
    int from = std::min<int>(at.column, text.size());
    int to = from;
    while (from > 0 && !text[from - 1].isSpace()) --from;
    while (to < text.size() && !text[to].isSpace()) ++to;
    setSelection(Position{at.line, from}, Position{at.line, to});
}

void LogView::dragTo(QPoint point) {
    lastDragPoint_ = point;
    cursor_ = positionAt(point);
    selectionChanged();
    const bool outside = !viewport()->rect().contains(point);
    if (outside && !autoScrollTimer_) {
        autoScrollTimer_ = startTimer(kAutoScrollMs);
    } else if (!outside && autoScrollTimer_) {
        killTimer(autoScrollTimer_);
        autoScrollTimer_ = 0;
    }
}

void LogView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != autoScrollTimer_) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    const QRect area = viewport()->rect();
    QScrollBar* vbar = verticalScrollBar();
    QScrollBar* hbar = horizontalScrollBar();
    if (lastDragPoint_.y() < area.top()) vbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (lastDragPoint_.y() > area.bottom())
        vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (lastDragPoint_.x() < area.left()) hbar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (lastDragPoint_.x() > area.right())
        hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    dragTo(lastDragPoint_);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu = createContextMenu();
    menu->exec(event->globalPos());
}

std::unique_ptr<QMenu> LogView::createContextMenu() {
    auto menu = std::make_unique<QMenu>();
    QAction* copyAction = menu->addAction(QStringLiteral("Kopieren"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* allAction =
        menu->addAction(QStringLiteral("Alles markieren"), this, [this] { selectAll(); });
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(store_.count() > 0);
    return menu;
}

LogView::Position LogView::clamp(Position position) const {
    const std::size_t n = store_.count();
    if (n == 0) return Position{};
    position.line = std::min(position.line, n - 1);
    const uint64_t start = position.line == 0 ? 0 : utf16End(position.line - 1);
    position.column = std::clamp(position.column, 0, clampToInt(utf16End(position.line) - start));
    return position;
}

void LogView::setSelection(Position anchor, Position cursor) {
    anchor_ = clamp(anchor);
    cursor_ = clamp(cursor);
    selectionChanged();
}

void LogView::selectAll() {
    if (store_.count() == 0) return;
    setSelection(Position{}, Position{store_.count() - 1, INT_MAX});
}

void LogView::clearSelection() {
    anchor_ = cursor_;
    selectionChanged();
}

void LogView::selectionChanged() {
    viewport()->update();
    if (!QAccessible::isActive()) return;
    QAccessibleTextSelectionEvent event(this, offsetOf(selectionStart()), offsetOf(selectionEnd()));
    event.setCursorPosition(offsetOf(cursor_));
    QAccessible::updateAccessibility(&event);
}

QString LogView::selectedText() const {
    return textBetween(anchor_, cursor_);
}

void LogView::copy() const {
    if (hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

QString LogView::textBetween(Position from, Position to) const {
    from = clamp(from);
    to = clamp(to);
    if (to < from) std::swap(from, to);
    if (from == to) return QString();
    if (from.line == to.line)
        return toQString(store_.line(from.line)).mid(from.column, to.column - from.column);

    QString result = toQString(store_.line(from.line)).mid(from.column);
    result += QLatin1Char('\n');
    // The whole lines between go through one conversion.
    std::string middle;
    middle.reserve(store_.lineEnd(to.line - 1) - store_.lineEnd(from.line) + to.line - from.line);
    for (std::size_t i = from.line + 1; i < to.line; ++i) {
        middle.append(store_.line(i));
        middle.push_back('\n');
    }
    result += toQString(middle);
    result += toQString(store_.line(to.line)).left(to.column);
    return result;
}

void LogView::scanUtf16() const {
    const std::size_t n = store_.count();
    for (std::size_t i = scannedLines_; i < n; ++i) {
        const std::string_view text = store_.line(i);
        if (ascii_) {
            if (isAscii(text)) continue;
            ascii_ = false;
            utf16Ends_.reserve(n);
            for (std::size_t j = 0; j < i; ++j) utf16Ends_.push_back(store_.lineEnd(j));
        }
        const uint64_t before = i == 0 ? 0 : utf16Ends_[i - 1];
        utf16Ends_.push_back(before + static_cast<uint64_t>(utf16Length(text)));
    }
    scannedLines_ = n;
}

uint64_t LogView::utf16End(std::size_t index) const {
    if (scannedLines_ < store_.count()) scanUtf16();
    return ascii_ ? store_.lineEnd(index) : utf16Ends_[index];
}

int LogView::characterCount() const {
    const std::size_t n = store_.count();
    return n == 0 ? 0 : clampToInt(utf16End(n - 1) + (n - 1));
}

int LogView::offsetOf(Position position) const {
    position = clamp(position);
    const uint64_t start = position.line == 0 ? 0 : utf16End(position.line - 1) + position.line;
    return clampToInt(start + static_cast<uint64_t>(position.column));
}

LogView::Position LogView::positionOf(int offset) const {
    const std::size_t n = store_.count();
    if (n == 0 || offset <= 0) return Position{};
    const auto target = static_cast<uint64_t>(offset);
    // The first line whose end (with the breaks before it) is at or past the offset.
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (utf16End(mid) + mid < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    const uint64_t start = lo == 0 ? 0 : utf16End(lo - 1) + lo;
    return clamp(Position{lo, clampToInt(target - std::min(target, start))});
}

LogView::Position LogView::positionAt(QPoint point) const {
    const std::size_t n = store_.count();
    if (n == 0) return Position{};
    const int dy = point.y() - kTopMargin;
    const long long row = dy >= 0 ? dy / pitch_ : -((-dy + pitch_ - 1) / pitch_);
    const long long lineIndex = static_cast<long long>(firstVisibleLine()) + row;
    if (lineIndex < 0) return Position{};
    if (lineIndex >= static_cast<long long>(n)) return clamp(Position{n - 1, INT_MAX});

    const auto index = static_cast<std::size_t>(lineIndex);
    const QString text = shownText(index);
    const QFontMetrics fm = fontMetrics();
    const int x = point.x() - (kLeftMargin - horizontalScrollBar()->value());
    // The last column whose left edge is at or before x, then the nearer edge of that character.
    int lo = 0;
    int hi = static_cast<int>(text.size());
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (fm.horizontalAdvance(text, mid) <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo < text.size()) {
        const int left = fm.horizontalAdvance(text, lo);
        const int right = fm.horizontalAdvance(text, lo + 1);
        if (x - left > right - x) ++lo;
    }
    if (lo > 0 && lo < text.size() && text[lo].isLowSurrogate()) --lo;
    return Position{index, lo};
}

QRect LogView::characterRect(Position position) const {
    position = clamp(position);
    const QFontMetrics fm = fontMetrics();
    const long long row =
        static_cast<long long>(position.line) - static_cast<long long>(firstVisibleLine());
    const int y = static_cast<int>(
        std::clamp<long long>(kTopMargin + row * pitch_, -INT_MAX / 2, INT_MAX / 2));
    QString text;
    if (store_.count() > 0) text = shownText(position.line);
    const int x =
        kLeftMargin - horizontalScrollBar()->value() + fm.horizontalAdvance(text, position.column);
    const int width = position.column < text.size()
                          ? fm.horizontalAdvance(text.mid(position.column, 1))
                          : fm.horizontalAdvance(QLatin1Char(' '));
    return QRect(x, y, std::max(1, width), pitch_);
}

void LogView::ensureVisible(Position position) {
    position = clamp(position);
    QScrollBar* vbar = verticalScrollBar();
    const std::size_t first = firstVisibleLine();
    const auto visible = static_cast<std::size_t>(visibleLines());
    if (position.line < first)
        vbar->setValue(clampToInt(position.line));
    else if (position.line >= first + visible)
        vbar->setValue(clampToInt(position.line - visible + 1));

    const QRect r = characterRect(position);
    QScrollBar* hbar = horizontalScrollBar();
    if (r.left() < 0)
        hbar->setValue(hbar->value() + r.left() - kLeftMargin);
    else if (r.right() > viewport()->width())
        hbar->setValue(hbar->value() + r.right() - viewport()->width() + kLeftMargin);
}

}  // namespace vadrel::widgets
