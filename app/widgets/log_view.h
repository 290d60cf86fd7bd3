// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The log (Memo1): a read-only view over a compact line store. Adding a line only updates the
// store; the screen catches up on a short timer, and only the visible lines are painted.
#include <QAbstractScrollArea>
#include <QTimer>
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/line_store.h"

class QMenu;

namespace vadrel::widgets {

class LogView : public QAbstractScrollArea, public vadrel::TextLines {
    Q_OBJECT

  public:
    // A place in the text: a line and a column in UTF-16 units of that line.
    struct Position {
        std::size_t line = 0;
        int column = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // TextLines: the store changes at once, the screen follows within a frame.
    void add(std::string_view line) override;
    void clear() override;
    void setText(std::string_view text) override;
    std::size_t count() const override { return store_.count(); }
    std::string_view line(std::size_t index) const override { return store_.line(index); }
    std::size_t textBytes() const override { return store_.textBytes(); }

    // Bytes held beyond the text itself (the store and the view's own tables); negative where
    // the store's packing saves more than it needs.
    std::ptrdiff_t overheadBytes() const;

    // Selection: from the anchor to the cursor, either way round; positions are clamped.
    void setSelection(Position anchor, Position cursor);
    void selectAll();
    void clearSelection();
    bool hasSelection() const { return anchor_ != cursor_; }
    Position selectionStart() const { return std::min(anchor_, cursor_); }
    Position selectionEnd() const { return std::max(anchor_, cursor_); }
    Position cursorPosition() const { return cursor_; }
    // The selected lines joined with "\n".
    QString selectedText() const;
    // Puts the selected text on the clipboard; nothing happens without a selection.
    void copy() const;
    // "Kopieren" and "Alles markieren"; the caller owns the menu.
    std::unique_ptr<QMenu> createContextMenu();

    // The whole text as one string of UTF-16 units, lines joined with "\n".
    int characterCount() const;
    int offsetOf(Position position) const;
    Position positionOf(int offset) const;
    // The text between two positions, either way round, lines joined with "\n".
    QString textBetween(Position from, Position to) const;

    // Geometry, in viewport coordinates.
    Position positionAt(QPoint point) const;
    QRect characterRect(Position position) const;
    int linePitch() const { return pitch_; }
    std::size_t firstVisibleLine() const;
    // Scrolls so that `position` is in view.
    void ensureVisible(Position position);

    // Whether the view shows the newest line, so that new lines keep it there.
    bool atBottom() const;
    // Whether added lines still wait for the screen update.
    bool updatePending() const { return refreshTimer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;

  private:
    // Makes screen readers see the log as a read-only multi-line text (log_view_accessible.cpp).
    static void installAccessibility();
    void scheduleRefresh();
    void refresh();
    void resetView();
    void updateScrollBars();
    void updateFontMetrics();
    int visibleLines() const;
    // Line `index` as shown: cut with a mark when it is very long (isCut).
    QString shownText(std::size_t index) const;
    bool isCut(std::size_t index) const;
    int textWidth(std::size_t index) const;
    Position clamp(Position position) const;
    void selectionChanged();
    void dragTo(QPoint point);
    // The text that accessibility tools have been told of.
    QString announcedText() const;
    // UTF-16 end of line `index` in the text without line breaks; built lazily for non-ASCII.
    uint64_t utf16End(std::size_t index) const;
    void scanUtf16() const;

    vadrel::LineStore store_;
    QTimer refreshTimer_;

    Position anchor_;
    Position cursor_;
    bool dragging_ = false;
    int autoScrollTimer_ = 0;
    QPoint lastDragPoint_;

    int pitch_ = 1;
    int ascent_ = 0;
    // Widest line measured so far, and the line with the most bytes (likely the widest).
    int widestPx_ = 0;
    std::size_t longestLine_ = 0;
    std::size_t longestBytes_ = 0;
    std::size_t measuredLongest_ = SIZE_MAX;
    // Lines already on the screen (and told to accessibility) at the last refresh.
    std::size_t refreshedLines_ = 0;

    // While every line is ASCII, UTF-16 offsets equal byte offsets and this stays empty.
    mutable std::vector<uint64_t> utf16Ends_;
    mutable std::size_t scannedLines_ = 0;
    mutable bool ascii_ = true;
};

}  // namespace vadrel::widgets
