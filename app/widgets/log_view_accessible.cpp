// SPDX-License-Identifier: GPL-3.0-or-later
// The log as accessibility tools see it: like a read-only plain text edit, with the whole text
// available and each call costing only what it asks for.
#include <QAccessibleWidget>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "app/widgets/log_view.h"

namespace vadrel::widgets {

namespace {

// A piece of the text, so that Qt's own word, sentence and character rules can run on the lines
// around an offset instead of on the whole log.
class TextPiece : public QAccessibleTextInterface {
  public:
    explicit TextPiece(QString text) : text_(std::move(text)) {}
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return text_.mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(text_.size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = *end = 0;
        return QString();
    }

  private:
    QString text_;
};

enum class Side { before, at, after };

class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit LogViewAccessible(LogView* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.multiLine = true;
        st.readOnly = true;
        st.selectableText = true;
        return st;
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value) return text(0, characterCount());
        return QAccessibleWidget::text(type);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !view()->hasSelection()) return;
        *start = view()->offsetOf(view()->selectionStart());
        *end = view()->offsetOf(view()->selectionEnd());
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) view()->clearSelection();
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) view()->setSelection(view()->positionOf(start), view()->positionOf(end));
    }

    int cursorPosition() const override { return view()->offsetOf(view()->cursorPosition()); }
    void setCursorPosition(int position) override {
        const LogView::Position at = view()->positionOf(position);
        view()->setSelection(at, at);
        view()->ensureVisible(at);
    }

    QString text(int start, int end) const override {
        return view()->textBetween(view()->positionOf(start), view()->positionOf(end));
    }
    int characterCount() const override { return view()->characterCount(); }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        return around(Side::before, offset, type, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        return around(Side::at, offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        return around(Side::after, offset, type, start, end);
    }

    QRect characterRect(int offset) const override {
        const QRect r = view()->characterRect(view()->positionOf(offset));
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local)) return -1;
        return view()->offsetOf(view()->positionAt(local));
    }
    void scrollToSubstring(int start, int end) override {
        view()->ensureVisible(view()->positionOf(end));
        view()->ensureVisible(view()->positionOf(start));
    }
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return QString();
    }

  private:
    LogView* view() const { return static_cast<LogView*>(widget()); }

    int lineStart(std::size_t line) const { return view()->offsetOf(LogView::Position{line, 0}); }
    // Where the line ends, with its line break if another line follows.
    int lineStop(std::size_t line) const {
        return line + 1 < view()->count() ? lineStart(line + 1) : characterCount();
    }

    QString around(Side side, int offset, QAccessible::TextBoundaryType type, int* start,
                   int* end) const {
        const int total = characterCount();
        if (offset == -1) offset = total;
        if (offset == -2) offset = cursorPosition();
        if (offset < 0 || offset > total) {
            *start = *end = -1;
            return QString();
        }
        const std::size_t n = view()->count();
        const std::size_t line = view()->positionOf(offset).line;

        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
            std::size_t wanted = line;
            if (side == Side::before) {
                if (n == 0 || line == 0) {
                    *start = *end = 0;
                    return QString();
                }
                wanted = line - 1;
            } else if (side == Side::after) {
                if (line + 1 >= n) {
                    *start = *end = total;
                    return QString();
                }
                wanted = line + 1;
            }
            *start = n == 0 ? 0 : lineStart(wanted);
            *end = n == 0 ? 0 : lineStop(wanted);
            return text(*start, *end);
        }
        if (type != QAccessible::CharBoundary && type != QAccessible::WordBoundary &&
            type != QAccessible::SentenceBoundary) {
            *start = 0;
            *end = total;
            return text(0, total);
        }

        // Words, sentences and characters do not reach past a line break, so the lines next to
        // the offset are enough.
        const std::size_t first = line > 0 ? line - 1 : 0;
        const std::size_t last = n == 0 ? 0 : std::min(line + 1, n - 1);
        const int pieceStart = n == 0 ? 0 : lineStart(first);
        const int pieceEnd = n == 0 ? 0 : lineStop(last);
        TextPiece piece(text(pieceStart, pieceEnd));
        const int local = offset - pieceStart;
        QString result;
        switch (side) {
            case Side::before:
                result = piece.textBeforeOffset(local, type, start, end);
                break;
            case Side::at:
                result = piece.textAtOffset(local, type, start, end);
                break;
            case Side::after:
                result = piece.textAfterOffset(local, type, start, end);
                break;
        }
        if (*start >= 0) *start += pieceStart;
        if (*end >= 0) *end += pieceStart;
        return result;
    }
};

QAccessibleInterface* createLogViewAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(LogView::staticMetaObject.className())) return nullptr;
    auto* view = qobject_cast<LogView*>(object);
    // Qt's accessibility cache owns the interface.
    return view ? new LogViewAccessible(view) : nullptr;
}

}  // namespace

void LogView::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&createLogViewAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace vadrel::widgets
