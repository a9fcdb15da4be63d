/*
 * Tests the bot's Qt window. A fixture builds the form over a recording messenger, a reply table
 * and a box recorder, then drives it with simulated keys and clicks. The tests check the layout,
 * the number filters, the focus order, the connect flow, grid editing with Windows-1251 storage,
 * saving and loading, alarms, match modes and the --only list. Replies are triggered through the
 * messenger's OnMessageRecv hook, which the form installs. One test runs the window with the real
 * messenger against the sandbox server and visitor scripts, and one checks the Qt loop backend.
 */
#include "app/window/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app/icq_messenger.h"
#include "app/window/qt_loop_backend.h"
#include "support/child_process.h"
#include "support/recording_messenger.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

// fontconfig keeps a cache it never frees; that is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records the text of each error box instead of showing it, so a test can check what the form
// reported.
class RecordingBoxes : public app::MessageBoxes {
 public:
  void Error(QWidget*, const QString& text) override { shown.push_back(text); }
  std::vector<QString> shown;
};

// One QApplication for the whole process, made on the first call and never deleted; argc and argv
// are static because QApplication keeps references to them for its lifetime.
QApplication& App() {
  static int argc = 1;
  static char name[] = "tests_window";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class Window : public ::testing::Test {
 protected:
  // Each test gets a new form. The table path points into the fixture's own temporary folder, and
  // 555 is both what Edit2 shows and where alarm sends go.
  void SetUp() override {
    App();
    settings_.table = dir_ + "/base.orb";
    settings_.alarm = "555";
    form_ = std::make_unique<app::TForm1>(settings_, messenger_, table_, boxes_);
    form_->show();
    form_->activateWindow();
    // The key and focus tests need the window active so that simulated keys reach the focused
    // control.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }
  // Destroys the form while every object it was given is still alive.
  void TearDown() override { form_.reset(); }

  // The saved table file's raw bytes; empty when it is missing.
  std::string FileBytes() {
    std::ifstream in(settings_.table, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir temp_;
  // Relies on temp_ being declared above, since members are initialised in declaration order.
  std::string dir_ = temp_.path();
  app::Settings settings_;
  testsupport::RecordingMessenger messenger_;
  app::ReplyTable table_;
  RecordingBoxes boxes_;
  std::unique_ptr<app::TForm1> form_;
};

TEST_F(Window, ControlsAsLaidOut) {
  EXPECT_EQ(form_->windowTitle(), "Parrotine v1.4");
  EXPECT_EQ(form_->size(), QSize(245, 480));
  // Equal minimum and maximum sizes keep the window at one size.
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(form_->palette().color(QPalette::Window), QColor(Qt::black));

  struct Control {
    const char* name;
    QRect rect;
    const char* text;
  };
  const Control controls[] = {
      {"UIN", {8, 48, 121, 21}, "UIN_БОТА"},
      {"Pass", {8, 72, 121, 21}, ""},
      {"Button1", {136, 48, 97, 25}, "Connect"},
      {"Button5", {136, 80, 97, 17}, "DisConnect"},
      {"StringGrid1", {8, 128, 225, 169}, nullptr},
      {"Button3", {8, 304, 105, 25}, "Сохранить"},
      {"Button4", {120, 304, 113, 25}, "Загрузить"},
      {"Edit2", {120, 352, 113, 21}, "555"},
      {"Edit1", {8, 400, 137, 21}, "0"},
      {"msg", {8, 424, 137, 21}, "Бот_работает"},
      {"Button2", {152, 416, 81, 25}, "Send"},
  };
  // Each control's geometry must match exactly. Text is compared only for line edits and buttons;
  // the grid, with no text, is checked by geometry alone.
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    auto* w = form_->findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), c.rect);
    if (!c.text) continue;
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      EXPECT_EQ(e->text(), QString::fromUtf8(c.text));
    }
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(b->text(), QString::fromUtf8(c.text));
    }
  }
  struct Label {
    const char* name;
    QPoint place;
    QSize least;
    const char* text;
    QColor colour;
  };
  const Label labels[] = {
      {"Label1", {8, 8}, {227, 13}, "Не удаляйте и не переносите файл base.orb!", Qt::red},
      {"Label3", {8, 96}, {190, 13}, "В 1 колонке напишите команды боту,", Qt::white},
      {"Label4", {8, 112}, {171, 13}, "а во второй ответы на команды...", Qt::white},
      {"Label5", {8, 336}, {189, 13}, "Отправка сообщения по запросу 911", Qt::white},
      {"Label6", {8, 352}, {106, 13}, "будет на этот номер:", Qt::white},
      {"Label2", {8, 384}, {216, 13}, "Отправить тестовое сообщение на номер:", Qt::white},
      {"Label7", {8, 456}, {225, 13}, nullptr, Qt::white},
  };
  // Labels are checked at an exact position but only for a least size, and must stay inside the
  // 245-pixel window width; Label7's text is not checked.
  for (const Label& l : labels) {
    SCOPED_TRACE(l.name);
    auto* label = form_->findChild<QLabel*>(l.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), l.place);
    EXPECT_GE(label->width(), l.least.width());
    EXPECT_GE(label->height(), l.least.height());
    EXPECT_LE(label->geometry().right(), 245);
    if (l.text) {
      EXPECT_EQ(label->text(), QString::fromUtf8(l.text));
    }
    EXPECT_EQ(label->palette().color(QPalette::WindowText), l.colour);
  }
  // The password box masks and prompts.
  EXPECT_EQ(form_->Pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form_->Pass->placeholderText(), "ПАСС_БОТА");
  // The grid: two columns, 1000 rows, no headers, 100 x 25 cells.
  EXPECT_EQ(form_->model()->columnCount(), 2);
  EXPECT_EQ(form_->model()->rowCount(), 1000);
  EXPECT_FALSE(form_->StringGrid1->horizontalHeader()->isVisible());
  EXPECT_FALSE(form_->StringGrid1->verticalHeader()->isVisible());
  EXPECT_EQ(form_->StringGrid1->columnWidth(0), 100);
  EXPECT_EQ(form_->StringGrid1->rowHeight(0), 25);
}

// Each number box keeps only digits typed as keys: from "1a2 -b3+." plus a Cyrillic letter and
// Ctrl+V, only "123" remains. Backspace then gives "12", and Home plus Delete gives "2". Eleven
// more digits stop at nine characters: "2" plus "34567890".
TEST_F(Window, NumberBoxesFilterTypedKeysAndTakeNineCharacters) {
  for (QLineEdit* box : {form_->UIN, form_->Edit1, form_->Edit2}) {
    SCOPED_TRACE(box->objectName().toStdString());
    box->clear();
    box->setFocus();
    QTest::keyClicks(box, "1a2 -b3+.");
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QStringLiteral("Я"), Qt::NoModifier);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);  // a control character, too
    EXPECT_EQ(box->text(), "123");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "12");
    QTest::keyClick(box, Qt::Key_Home);
    QTest::keyClick(box, Qt::Key_Delete);
    EXPECT_EQ(box->text(), "2");
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClicks(box, "34567890123");
    EXPECT_EQ(box->text(), "234567890");  // MaxLength 9
  }
  // Text that was there before stays; the prompt must be erased by hand.
  form_->UIN->setText("UIN_БОТА");
  form_->UIN->end(false);
  QTest::keyClicks(form_->UIN, "x12");
  // The "x" is filtered out. The "1" brings the eight-character prompt to the limit of nine, so
  // the "2" is refused.
  EXPECT_EQ(form_->UIN->text(), "UIN_БОТА1");
  // The password box has no filter.
  QTest::keyClicks(form_->Pass, "ab1");
  EXPECT_EQ(form_->Pass->text(), "ab1");
}

// Tab from each number box goes to the next control in the chain. Shift+Tab goes elsewhere, Tab
// from there comes back, and neither key changes the text.
TEST_F(Window, TabAndShiftTabLeaveTheNumberBoxes) {
  struct Case {
    QLineEdit* box;
    QWidget* next;  // the next control in the focus chain
  };
  const Case cases[] = {
      {form_->UIN, form_->Pass}, {form_->Edit2, form_->Edit1}, {form_->Edit1, form_->msg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box->objectName().toStdString());
    c.box->setText("12");
    c.box->setFocus();
    ASSERT_TRUE(c.box->hasFocus());
    QTest::keyClick(c.box, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), c.next);
    c.box->setFocus();
    QTest::keyClick(c.box, Qt::Key_Backtab, Qt::ShiftModifier);
    QWidget* previous = QApplication::focusWidget();
    ASSERT_NE(previous, c.box);
    QTest::keyClick(previous, Qt::Key_Tab);  // and forward again
    EXPECT_EQ(QApplication::focusWidget(), c.box);
    EXPECT_EQ(c.box->text(), "12");
  }
}

// Connect passes the password, then the UIN, then logs in, and stays disabled until DisConnect
// logs off.
TEST_F(Window, ConnectAndDisConnect) {
  form_->UIN->setText("123456789");
  form_->Pass->setText("pw");
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(messenger_.calls, (std::vector<std::string>{"password pw", "uin 123456789", "login"}));
  EXPECT_FALSE(form_->Button1->isEnabled());
  QTest::mouseClick(form_->Button5, Qt::LeftButton);
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_EQ(messenger_.calls.back(), "logoff");
  EXPECT_TRUE(boxes_.shown.empty());
}

// The password is passed before the UIN is parsed, so it is set even when the UIN fails. The box
// quotes the text as typed, and Connect stays enabled.
TEST_F(Window, NonNumberUinShowsBoxAndDoesNotLogIn) {
  for (const char* text : {"UIN_БОТА", ""}) {
    messenger_.calls.clear();
    boxes_.shown.clear();
    form_->UIN->setText(QString::fromUtf8(text));
    form_->Pass->setText("pw");
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    EXPECT_EQ(messenger_.calls, std::vector<std::string>{"password pw"});
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0], "'" + QString::fromUtf8(text) + "' is not a valid integer value");
    EXPECT_TRUE(form_->Button1->isEnabled());
  }
}

TEST_F(Window, SendTestMessage) {
  form_->Edit1->setText("77");
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  // "Бот_работает" goes out in Windows-1251.
  EXPECT_EQ(messenger_.calls,
            std::vector<std::string>{"send 77 \xC1\xEE\xF2_\xF0\xE0\xE1\xEE\xF2\xE0\xE5\xF2"});
  form_->Edit1->clear();
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  // An empty number adds no send, so the earlier one stays the only call, and one box is shown.
  EXPECT_EQ(messenger_.calls.size(), 1u);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0], "'' is not a valid integer value");
}

// Fills three cells through the in-place editor, then checks that replies come from the table.
TEST_F(Window, GridEditingTabAndReplies) {
  QTableView* grid = form_->StringGrid1;
  auto* model = form_->model();
  // Types into the current cell: the first key opens the in-place editor.
  auto type = [&](Qt::Key first, const QString& rest, Qt::Key end) {
    QTest::keyClick(grid, first);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // Later characters go as text events with no key code, so non-Latin letters reach the editor
    // as typed.
    for (QChar c : rest)
      QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(editor, end);
  };
  grid->setFocus();
  grid->setCurrentIndex(model->index(0, 0));
  type(Qt::Key_H, "i", Qt::Key_Return);
  // Tab moves from cell to cell.
  QTest::keyClick(grid, Qt::Key_Tab);
  EXPECT_EQ(grid->currentIndex(), model->index(0, 1));
  type(Qt::Key_D, QStringLiteral("\u0430!"), Qt::Key_Return);
  // Tab in the editor commits the cell and moves on.
  grid->setCurrentIndex(model->index(1, 0));
  type(Qt::Key_X, "y", Qt::Key_Tab);
  // Table cells are addressed column first: the cell at row 1, column 0 is Cell(0, 1).
  EXPECT_EQ(table_.Cell(0, 1), "xy");
  EXPECT_EQ(grid->currentIndex(), model->index(1, 1));
  EXPECT_EQ(table_.Cell(0, 0), "hi");
  EXPECT_EQ(table_.Cell(1, 0), "d\xE0!");  // stored in Windows-1251

  // A message through the messenger is answered from the grid.
  messenger_.OnMessageRecv("hi", "4242");
  // Each incoming message first sends to the alarm number, with an empty text unless it is 911;
  // then the matched reply goes to the sender.
  EXPECT_EQ(messenger_.calls, (std::vector<std::string>{"send 555 ", "send 4242 d\xE0!"}));
  messenger_.calls.clear();
  // 911 is answered with "Help me!" to both the alarm number and the sender, though no grid row
  // holds it.
  messenger_.OnMessageRecv("911", "4242");
  EXPECT_EQ(messenger_.calls,
            (std::vector<std::string>{"send 555 Help me!", "send 4242 Help me!"}));
  // A bad alarm number drops that message only; the next one is answered.
  messenger_.calls.clear();
  form_->Edit2->setText("abc");
  messenger_.OnMessageRecv("hi", "4242");
  // While the alarm number is not a number, even the sender gets no reply.
  EXPECT_TRUE(messenger_.calls.empty());
  form_->Edit2->setText("9");
  messenger_.OnMessageRecv("hi", "4242");
  EXPECT_EQ(messenger_.calls, (std::vector<std::string>{"send 9 ", "send 4242 d\xE0!"}));
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(Window, CommittingAnUnchangedCellKeepsItsBytes) {
  // 0x98 has no character in Windows-1251: the grid shows it as "?".
  const std::string stored = "a\x98z";
  table_.SetCell(1, 0, stored);
  QTableView* grid = form_->StringGrid1;
  const QModelIndex cell = form_->model()->index(0, 1);
  ASSERT_EQ(form_->model()->data(cell, Qt::DisplayRole), "a?z");
  grid->setFocus();
  grid->setCurrentIndex(cell);
  grid->edit(cell);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  // Return commits the editor's "a?z", which must not replace the stored 0x98 byte.
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the delegate commits on a queued call
  EXPECT_EQ(table_.Cell(1, 0), stored);
  QTest::mouseClick(form_->Button3, Qt::LeftButton);
  // Row 0, column 0 is empty: CRLF, then the kept three bytes, CRLF, and the CRLF that ends the
  // record, nine bytes in all.
  EXPECT_EQ(FileBytes().substr(0, 9), "\r\na\x98z\r\n\r\n");
  // A real change is still written.
  QTest::keyClick(grid, Qt::Key_F2);
  editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  // After a real edit the editor's literal "?" is encoded, and the original byte is gone.
  EXPECT_EQ(table_.Cell(1, 0), "a?");
}

TEST_F(Window, SaveAndLoadButtons) {
  form_->model()->setData(form_->model()->index(0, 0), "меню", Qt::EditRole);
  form_->model()->setData(form_->model()->index(0, 1), "ok", Qt::EditRole);
  form_->model()->setData(form_->model()->index(2, 0), "third", Qt::EditRole);
  QTest::mouseClick(form_->Button3, Qt::LeftButton);
  std::string bytes = FileBytes();
  // Each of the 1000 rows writes two cells and a blank line, six bytes of CRLF per row, 6000 in
  // all. Add 4 bytes for the Cyrillic word in Windows-1251, 2 for "ok" and 5 for "third".
  ASSERT_EQ(bytes.size(), 3000u * 2 + 4 + 2 + 5);
  EXPECT_EQ(bytes.substr(0, 25), "\xEC\xE5\xED\xFE\r\nok\r\n\r\n\r\n\r\n\r\nthird\r\n");

  // Load a file of two records: the grid shows two rows, row 2 keeps its text hidden.
  std::ofstream(settings_.table, std::ios::binary) << "a\r\nA\r\n\r\nb\r\nB\r\n\r\n";
  QSignalSpy reset(form_->model(), &QAbstractItemModel::modelReset);
  QTest::mouseClick(form_->Button4, Qt::LeftButton);
  // The load resets the model exactly once.
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(form_->model()->rowCount(), 2);
  EXPECT_EQ(form_->model()->data(form_->model()->index(1, 1), Qt::DisplayRole), "B");
  // Row 2 lies beyond the two shown rows, yet the table still holds its text.
  EXPECT_EQ(table_.Cell(0, 2), "third");
  EXPECT_TRUE(boxes_.shown.empty());

  // Saving now writes the two shown rows only.
  QTest::mouseClick(form_->Button3, Qt::LeftButton);
  EXPECT_EQ(FileBytes(), "a\r\nA\r\n\r\nb\r\nB\r\n\r\n");

  // A missing file: the box says so and one row shows.
  fs::remove(settings_.table);
  QTest::mouseClick(form_->Button4, Qt::LeftButton);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0], "File not found");
  // After a failed load a single row shows.
  EXPECT_EQ(form_->model()->rowCount(), 1);
}

// A control command run on a helper thread, while the GUI thread keeps
// serving the component (its socket threads hand every event to it).
std::string ControlWhilePumping(testsupport::Sandbox& sandbox, const std::string& line) {
  // Control can block up to 60 seconds reading its reply, so it runs on another thread while
  // qWaitFor processes Qt events for up to 90 seconds. If that runs out, get() still waits for the
  // thread.
  auto reply = std::async(std::launch::async, [&] { return sandbox.Control(line); });
  (void)QTest::qWaitFor([&] { return reply.wait_for(0s) == std::future_status::ready; }, 90000);
  return reply.get();
}

// The exit status of `child` once it ends, pumping the GUI meanwhile; -1 on timeout.
int WaitWhilePumping(testsupport::ChildProcess& child, std::chrono::milliseconds limit) {
  int status = -1;
  (void)QTest::qWaitFor([&] { return (status = child.Wait(0ms)) != -1; },
                        static_cast<int>(limit.count()));
  return status;
}

// The window with the real component against the sandbox server: Connect,
// load the table with its button, and a visitor's messages are answered
// through the server, to the visitor and to the alarm account.
TEST(WindowWithSandbox, ConnectsLoadsTheTableAndAnswers) {
  App();
  using testsupport::ChildProcess;
  using testsupport::FindProgram;
  using testsupport::ReadFile;
  // 1001 is the bot, 1002 the visitor and 1003 the alarm account.
  testsupport::Sandbox sandbox({"1001:pass1", "1002:secret2", "1003:third3"});
  ASSERT_TRUE(sandbox.ready());
  testsupport::TempDir dir;
  // "hi" -> "hello there", "привет" -> "здравствуй", in Windows-1251.
  app::Settings settings;
  // Two records, each a command line, a reply line and a blank line.
  settings.table = dir.Write("base.orb",
                             "hi\r\nhello there\r\n\r\n"
                             "\xEF\xF0\xE8\xE2\xE5\xF2\r\n"
                             "\xE7\xE4\xF0\xE0\xE2\xF1\xF2\xE2\xF3\xE9\r\n\r\n");
  settings.server = "127.0.0.1";
  settings.port = sandbox.login_port;
  settings.alarm = "1003";
  settings.no_direct = true;  // no listening socket beyond loopback

  // Puts the platform loop on Qt's event loop, so the waits below that process Qt events also
  // serve the component.
  app::QtLoopBackend backend;
  app::IcqMessenger messenger(settings);
  app::ReplyTable table;
  RecordingBoxes boxes;
  app::TForm1 form(settings, messenger, table, boxes);
  form.show();

  form.UIN->setText("1001");
  form.Pass->setText("pass1");
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  EXPECT_FALSE(form.Button1->isEnabled());
  // Loading needs no connection; the two records show as two rows.
  QTest::mouseClick(form.Button4, Qt::LeftButton);
  // On failure the message shows the first box's text.
  ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].toStdString();
  EXPECT_EQ(form.model()->rowCount(), 2);
  // The bot must be online before any visitor sends to it.
  ASSERT_EQ(ControlWhilePumping(sandbox, "WAIT_ONLINE 1001 timeout=30"), "OK");

  const std::string python = FindProgram("python3");
  const std::string visitor_py = std::string(PARROTINE_SANDBOX_DIR) + "/visitor.py";
  const std::string server = "127.0.0.1:" + std::to_string(sandbox.login_port);
  ChildProcess alarm({python, visitor_py, "--server", server, "--uin", "1003", "--password",
                      "third3", "--to", "1001", "--expect-replies", "2", "--timeout", "60"},
                     dir.path() + "/alarm.out", ChildProcess::kKeepStdin);
  // The alarm account is online before the visitor sends 911, so both alarm messages can reach it.
  ASSERT_EQ(ControlWhilePumping(sandbox, "WAIT_ONLINE 1003 timeout=30"), "OK");
  ChildProcess visitor(
      {python, visitor_py, "--server", server, "--uin", "1002", "--password", "secret2", "--to",
       "1001", "--send", "911", "--send", "привет", "--expect-replies", "2", "--timeout", "30"},
      dir.path() + "/visitor.out", ChildProcess::kKeepStdin);
  EXPECT_EQ(WaitWhilePumping(visitor, 60s), 0) << ReadFile(dir.path() + "/visitor.out");
  // Replies come back in the order the messages were sent.
  EXPECT_EQ(ReadFile(dir.path() + "/visitor.out"), "1001: Help me!\n1001: здравствуй\n");
  // The alarm account gets "Help me!" for 911 and an empty text for the other.
  EXPECT_EQ(WaitWhilePumping(alarm, 60s), 0) << ReadFile(dir.path() + "/alarm.out");
  EXPECT_EQ(ReadFile(dir.path() + "/alarm.out"), "1001: Help me!\n1001: \n");

  // DisConnect re-enables Connect at once; the server then has to report the bot offline.
  QTest::mouseClick(form.Button5, Qt::LeftButton);
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_EQ(ControlWhilePumping(sandbox, "WAIT_OFFLINE 1001 timeout=30"), "OK");
}

// A worker thread posts one call and synchronizes another, while the GUI thread runs a 20 ms
// timer. The timer removes itself and quits the loop on its third tick, at least 60 ms in.
TEST(QtLoopBackend, RunsPostedCallsAndTimersOnTheGuiThread) {
  App();
  app::QtLoopBackend backend;
  std::vector<std::string> seen;
  std::thread worker([&] {
    platform::Loop().Post([&] { seen.push_back("posted"); });
    platform::Loop().Synchronize([&] { seen.push_back("synchronized"); });
  });
  int ticks = 0;
  platform::MainLoop::TimerId id = 0;
  // id is captured by reference and is set before Run, so before any tick reads it.
  id = platform::Loop().AddTimer(std::chrono::milliseconds(20), [&] {
    if (++ticks == 3) {
      platform::Loop().RemoveTimer(id);
      platform::Loop().Quit();
    }
  });
  platform::Loop().Run();  // QApplication::exec until the third tick quits
  worker.join();
  EXPECT_EQ(ticks, 3);
  // Sorting lets the check cover both calls without fixing their order.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"posted", "synchronized"}));
}

// The window's face of --alarm-interval: a flood of "911" raises one alarm
// per interval, every message is still answered.
TEST_F(Window, AlarmIntervalHoldsBackAFlood) {
  // A 30-second interval; the form is rebuilt so it takes the new settings.
  settings_.alarm_interval = 30;
  form_.reset();  // its destructor unhooks the messenger
  form_ = std::make_unique<app::TForm1>(settings_, messenger_, table_, boxes_);
  // A fixed clock that the test advances by hand.
  auto now = app::AlarmLimiter::Clock::time_point(std::chrono::hours(2));
  form_->Now = [&now] { return now; };
  const auto alarms = [&] {
    return std::count(messenger_.calls.begin(), messenger_.calls.end(), "send 555 Help me!");
  };
  for (int i = 0; i < 50; ++i) messenger_.OnMessageRecv("911", "4242");
  // Fifty messages at one instant give one alarm, while all fifty senders' replies still go out.
  EXPECT_EQ(alarms(), 1);
  EXPECT_EQ(std::count(messenger_.calls.begin(), messenger_.calls.end(), "send 4242 Help me!"), 50);
  // 29 seconds after the first alarm is still inside the interval; one more second reaches 30 and
  // lets the next alarm out.
  now += std::chrono::seconds(29);
  messenger_.OnMessageRecv("911", "4242");
  EXPECT_EQ(alarms(), 1);
  now += std::chrono::seconds(1);
  messenger_.OnMessageRecv("911", "4242");
  EXPECT_EQ(alarms(), 2);
}

// The match mode box: the window starts in the mode of --match, follows a
// change of the box, and its matcher follows edits and loads of the grid.
TEST_F(Window, MatchModeBoxFollowsEditsAndLoads) {
  // nocase is the starting mode, set through the settings before the form is rebuilt.
  settings_.match_mode = app::MatchMode::kNoCase;
  form_.reset();
  form_ = std::make_unique<app::TForm1>(settings_, messenger_, table_, boxes_);
  QComboBox* box = form_->findChild<QComboBox*>("MatchMode");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentText(), "nocase");
  EXPECT_EQ(box->geometry(), QRect(184, 110, 49, 17));
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  EXPECT_EQ(items, (QStringList{"exact", "nocase", "word", "regex"}));

  auto* model = form_->model();
  model->setData(model->index(3, 0), "ПРИВЕТ", Qt::EditRole);
  model->setData(model->index(3, 1), "ok", Qt::EditRole);
  // The message differs from row 3 in case and has a leading space, yet it is expected to match.
  messenger_.OnMessageRecv(" \xEF\xF0\xE8\xE2\xE5\xF2", "4242");  // " привет"
  EXPECT_EQ(messenger_.calls.back(), "send 4242 ok");

  // The switch to regex applies at once: "2026" fits [0-9]+ but not row 3.
  box->setCurrentIndex(box->findText("regex"));
  model->setData(model->index(5, 0), "[0-9]+", Qt::EditRole);
  model->setData(model->index(5, 1), "digits", Qt::EditRole);
  messenger_.OnMessageRecv("2026", "4242");
  EXPECT_EQ(messenger_.calls.back(), "send 4242 digits");

  std::ofstream(settings_.table, std::ios::binary) << "[a-z]+\r\nletters\r\n\r\n";
  // Loading replaces the rows, so the matcher now sees only the loaded pattern.
  form_->Button4Click();
  messenger_.OnMessageRecv("abc", "4242");
  EXPECT_EQ(messenger_.calls.back(), "send 4242 letters");

  box->setCurrentIndex(box->findText("exact"));
  // In exact mode a pattern is plain text: "abc" matches nothing and gets an empty reply, while
  // the literal "[a-z]+" matches.
  messenger_.OnMessageRecv("abc", "4242");
  EXPECT_EQ(messenger_.calls.back(), "send 4242 ");
  messenger_.OnMessageRecv("[a-z]+", "4242");
  EXPECT_EQ(messenger_.calls.back(), "send 4242 letters");
}

// The window reads the --only list again when it loads the table.
TEST_F(Window, LoadReadsTheListsAgain) {
  // Only 4242 is listed, so the message from 5353 gets neither a reply nor an alarm.
  settings_.only_file = temp_.Write("only", "4242\n");
  form_.reset();
  form_ = std::make_unique<app::TForm1>(settings_, messenger_, table_, boxes_);
  messenger_.OnMessageRecv("911", "4242");
  messenger_.OnMessageRecv("911", "5353");
  EXPECT_EQ(messenger_.calls,
            (std::vector<std::string>{"send 555 Help me!", "send 4242 Help me!"}));
  temp_.Write("only", "5353\n");
  // Rewriting the list changes nothing until the load; the table file is written so the load has
  // one to read.
  std::ofstream(settings_.table, std::ios::binary) << "x\r\ny\r\n\r\n";
  form_->Button4Click();
  messenger_.calls.clear();
  messenger_.OnMessageRecv("911", "4242");
  messenger_.OnMessageRecv("911", "5353");
  EXPECT_EQ(messenger_.calls,
            (std::vector<std::string>{"send 555 Help me!", "send 5353 Help me!"}));
}

}  // namespace
