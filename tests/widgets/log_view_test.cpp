// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/log_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using vadrel::widgets::LogView;

using Pos = LogView::Position;

std::vector<std::string> linesOf(const LogView& view) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < view.count(); ++i) result.emplace_back(view.line(i));
    return result;
}

class LogViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view.resize(300, 200);
        view.show();
        QGuiApplication::clipboard()->clear();
    }

    void fill(std::size_t lines) {
        for (std::size_t i = 0; i < lines; ++i) view.add(std::to_string(i) + " 0,0123");
    }

    // Lets the coalesced screen update happen, however slow the machine.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !view.updatePending(); }, 10000));
    }

    QPoint pointAt(Pos position) const {
        const QRect r = view.characterRect(position);
        return QPoint(r.left(), r.top() + r.height() / 2);
    }

    QWidget* viewport() { return view.viewport(); }

    LogView view;
};

struct SplitCase {
    const char* text;
    std::vector<std::string> lines;
};

TEST_F(LogViewTest, SetTextSplitsAtEveryKindOfLineBreak) {
    const SplitCase cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\r\n", {"a"}},
        {"\n", {""}},
        {"", {}},
        {"ohne Umbruch", {"ohne Umbruch"}},
    };
    for (const SplitCase& c : cases) {
        view.setText(c.text);
        EXPECT_EQ(linesOf(view), c.lines) << "text: " << c.text;
    }
}

TEST_F(LogViewTest, AddClearAndReadBack) {
    view.add("3:57 12");
    view.add("");
    view.add("57 0,0123");
    EXPECT_EQ(linesOf(view), (std::vector<std::string>{"3:57 12", "", "57 0,0123"}));
    EXPECT_EQ(view.textBytes(), 16u);

    view.clear();
    EXPECT_EQ(view.count(), 0u);
    EXPECT_EQ(view.textBytes(), 0u);
    view.add("neu");
    EXPECT_EQ(linesOf(view), std::vector<std::string>{"neu"});
}

TEST_F(LogViewTest, SelectionAcrossLinesEitherWayRound) {
    view.setText("alpha\nbeta\ngamma");
    view.setSelection(Pos{0, 2}, Pos{2, 3});
    EXPECT_EQ(view.selectedText(), QString("pha\nbeta\ngam"));
    view.setSelection(Pos{2, 3}, Pos{0, 2});
    EXPECT_EQ(view.selectedText(), QString("pha\nbeta\ngam"));

    // Positions past the text are clamped to it.
    view.setSelection(Pos{1, 99}, Pos{7, 99});
    EXPECT_EQ(view.selectedText(), QString("\ngamma"));

    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("\ngamma"));
}

TEST_F(LogViewTest, MouseDragAndShiftClickSelect) {
    view.setText("alpha\nbeta\ngamma");
    settle();
    QTest::mousePress(viewport(), Qt::LeftButton, {}, pointAt(Pos{0, 1}));
    QTest::mouseMove(viewport(), pointAt(Pos{1, 2}));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, pointAt(Pos{1, 2}));
    EXPECT_EQ(view.selectedText(), QString("lpha\nbe"));

    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ShiftModifier, pointAt(Pos{2, 2}));
    EXPECT_EQ(view.selectedText(), QString("lpha\nbeta\nga"));

    // A plain click starts over.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, pointAt(Pos{2, 1}));
    EXPECT_FALSE(view.hasSelection());
}

TEST_F(LogViewTest, DoubleClickSelectsOneValue) {
    view.setText("57 0,0123");
    settle();
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, pointAt(Pos{0, 5}));
    EXPECT_EQ(view.selectedText(), QString("0,0123"));
}

TEST_F(LogViewTest, CtrlACtrlCCopiesEveryLine) {
    view.setText("1:0 0\r\n2:1 1\r\n");
    view.add("3:1 0");
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("1:0 0\n2:1 1\n3:1 0"));
}

TEST_F(LogViewTest, ContextMenuCopiesAndSelectsAll) {
    view.setText("eins\nzwei");
    auto actionNamed = [](QMenu& menu, const QString& text) -> QAction* {
        for (QAction* action : menu.actions())
            if (action->text() == text) return action;
        return nullptr;
    };
    std::unique_ptr<QMenu> menu = view.createContextMenu();
    QAction* copy = actionNamed(*menu, "Kopieren");
    QAction* all = actionNamed(*menu, "Alles markieren");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_FALSE(copy->isEnabled());
    all->trigger();
    EXPECT_EQ(view.selectedText(), QString("eins\nzwei"));

    menu = view.createContextMenu();
    copy = actionNamed(*menu, "Kopieren");
    ASSERT_TRUE(copy->isEnabled());
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("eins\nzwei"));
}

TEST_F(LogViewTest, ClearAndSetTextDropTheSelection) {
    view.setText("alpha\nbeta");
    view.selectAll();
    view.setText("x\ny");
    EXPECT_FALSE(view.hasSelection());
    view.selectAll();
    view.clear();
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(view.selectedText(), QString());
}

TEST_F(LogViewTest, KeysNeverChangeTheText) {
    view.setText("alpha\nbeta");
    view.selectAll();
    QGuiApplication::clipboard()->setText("eingefuegt");
    view.setFocus();
    QTest::keyClicks(&view, "xyz");
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(linesOf(view), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(LogViewTest, FollowsTheNewestLineOnlyFromTheBottom) {
    fill(1000);
    settle();
    const auto lastLineShown = [this] {
        const QRect r = view.characterRect(Pos{view.count() - 1, 0});
        return r.top() >= 0 && r.bottom() < viewport()->height();
    };
    EXPECT_TRUE(view.atBottom());
    EXPECT_TRUE(lastLineShown());

    fill(25);
    settle();
    EXPECT_TRUE(lastLineShown());

    view.verticalScrollBar()->setValue(100);
    fill(50);
    settle();
    EXPECT_EQ(view.firstVisibleLine(), 100u);
    EXPECT_FALSE(view.atBottom());

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    fill(50);
    settle();
    EXPECT_TRUE(lastLineShown());
}

TEST_F(LogViewTest, ManyAddsCostOneScreenUpdate) {
    settle();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    viewport()->installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;

    fill(10000);
    EXPECT_TRUE(view.updatePending());
    settle();
    QCoreApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, 2);
    viewport()->removeEventFilter(&counter);
}

TEST_F(LogViewTest, KeyboardScrolls) {
    fill(500);
    settle();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view.firstVisibleLine(), 0u);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.firstVisibleLine(), 1u);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(view.firstVisibleLine(), 1u + view.verticalScrollBar()->pageStep());
    QTest::keyClick(&view, Qt::Key_PageUp);
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.firstVisibleLine(), 0u);
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_TRUE(view.atBottom());
}

TEST_F(LogViewTest, AMillionLinesScrollEndToEnd) {
    fill(1000000);
    settle();
    EXPECT_TRUE(view.atBottom());
    EXPECT_EQ(view.positionAt(pointAt(Pos{999999, 0})).line, 999999u);
    view.verticalScrollBar()->setValue(0);
    EXPECT_EQ(view.positionAt(QPoint(5, 5)).line, 0u);
    EXPECT_EQ(view.characterCount(), static_cast<int>(view.textBytes() + 999999));
}

TEST_F(LogViewTest, LongLinesScrollSideways) {
    const std::string longLine(400, 'W');
    view.add("kurz");
    view.add(longLine);
    settle();
    QScrollBar* hbar = view.horizontalScrollBar();
    EXPECT_GT(hbar->maximum(), 0);
    hbar->setValue(hbar->maximum());
    // The end of the long line is on the screen now.
    const QRect end = view.characterRect(Pos{1, 399});
    EXPECT_GE(end.left(), 0);
    EXPECT_LE(end.right(), viewport()->width());
}

// A very long line is measured and drawn cut, with a mark at the cut; copying still gives the
// whole of it. Measured whole it would make the view millions of pixels wide.
TEST_F(LogViewTest, AVeryLongLineIsShownCutWithAMarkAndCopiedWhole) {
    std::string multibyte;
    for (int i = 0; i < 150'000; ++i) multibyte += "ä";
    for (const std::string& line : {std::string(300'000, 'W'), multibyte}) {
        SCOPED_TRACE(line.substr(0, 2));
        view.setText(line + "\nkurz");
        settle();
        QScrollBar* hbar = view.horizontalScrollBar();
        EXPECT_GT(hbar->maximum(), 0);
        EXPECT_LT(hbar->maximum(), 100'000) << "the whole line was measured";
        hbar->setValue(hbar->maximum());
        settle();
        const QImage image = viewport()->grab().toImage();
        const int top = view.characterRect(Pos{0, 0}).top();
        int ink = 0;  // the mark, at the right end of the first line
        for (int y = top; y < top + view.linePitch(); ++y)
            for (int x = image.width() / 2; x < image.width(); ++x)
                ink += image.pixelColor(x, y).lightness() < 200;
        EXPECT_GT(ink, 20) << "no mark at the cut";

        view.selectAll();
        view.copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  QString::fromStdString(line) + QString("\nkurz"));
    }
}

TEST_F(LogViewTest, PaintsTheVisibleLinesAndTheSelection) {
    view.setText("WWWWWWWW\nWWWWWWWW");
    view.setSelection(Pos{1, 0}, Pos{1, 8});
    settle();
    const QImage image = viewport()->grab().toImage();
    const int pitch = view.linePitch();
    const QColor highlight = view.palette().color(QPalette::Highlight);
    auto countIn = [&](int top, auto&& predicate) {
        int n = 0;
        for (int y = top; y < top + pitch; ++y)
            for (int x = 0; x < image.width() / 2; ++x) n += predicate(image.pixelColor(x, y));
        return n;
    };
    const int y0 = view.characterRect(Pos{0, 0}).top();
    const int y1 = view.characterRect(Pos{1, 0}).top();
    EXPECT_GT(countIn(y0, [](QColor c) { return c.lightness() < 100; }), 20);
    EXPECT_EQ(countIn(y0, [&](QColor c) { return c == highlight; }), 0);
    EXPECT_GT(countIn(y1, [&](QColor c) { return c == highlight; }), 20);
    EXPECT_EQ(countIn(y1 + pitch, [](QColor c) { return c != Qt::white; }), 0);
}

TEST_F(LogViewTest, AccessibleAsReadOnlyMultiLineText) {
    view.setText("alpha\nbeta\ngamma");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    const QAccessible::State state = iface->state();
    EXPECT_TRUE(state.multiLine);
    EXPECT_TRUE(state.readOnly);
    EXPECT_TRUE(state.focusable);
    EXPECT_FALSE(state.editable);

    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->characterCount(), 16);
    EXPECT_EQ(text->text(0, text->characterCount()), QString("alpha\nbeta\ngamma"));
    EXPECT_EQ(iface->text(QAccessible::Value), QString("alpha\nbeta\ngamma"));

    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(7, QAccessible::LineBoundary, &start, &end), QString("beta\n"));
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 11);
    EXPECT_EQ(text->textAtOffset(16, QAccessible::LineBoundary, &start, &end), QString("gamma"));
    EXPECT_EQ(text->textBeforeOffset(7, QAccessible::LineBoundary, &start, &end),
              QString("alpha\n"));
    EXPECT_EQ(text->textAfterOffset(7, QAccessible::LineBoundary, &start, &end), QString("gamma"));
    EXPECT_EQ(text->textAtOffset(12, QAccessible::WordBoundary, &start, &end), QString("gamma"));
    EXPECT_EQ(start, 11);
    EXPECT_EQ(text->textAtOffset(6, QAccessible::CharBoundary, &start, &end), QString("b"));

    text->setSelection(0, 2, 8);
    EXPECT_EQ(view.selectedText(), QString("pha\nbe"));
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 8);
}

TEST_F(LogViewTest, AccessibleOffsetsCountUtf16Units) {
    view.setText(
        "\xC2\xB5Sv/h\na\xF0\x9F\x98\x80"
        "b\nx");  // "µSv/h", "a😀b", "x"
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 12);
    EXPECT_EQ(text->text(7, 9), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(view.positionOf(9), (Pos{1, 3}));
    EXPECT_EQ(view.offsetOf(Pos{2, 1}), 12);

    // Lines added later count too, also after the offsets were asked for once.
    view.add(
        "\xC3\xA4"
        "h");
    EXPECT_EQ(text->characterCount(), 15);
    EXPECT_EQ(text->text(13, 15), QString::fromUtf8("\xC3\xA4"
                                                    "h"));
}

}  // namespace
