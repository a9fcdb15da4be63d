/*
 * Builds the bot's fixed-size window by hand, placing each control at fixed pixel coordinates
 * through MakeLabel, MakeEdit and MakeButton, and shows the ReplyTable in the grid through
 * ReplyTableModel. The button slots drive the messenger (log in, log off, test send) and save or
 * load the table, with a load wrapped in a model reset. Incoming messages reach
 * ICQClient1MessageRecv through the messenger's OnMessageRecv, which the constructor installs and
 * the destructor clears. They are answered by AnswerMessage, with the alarm limiter as gate and
 * features_ supplying matching extras and recording each outcome. Text is converted between the
 * widgets' UTF-8 and the ANSI code page wherever it crosses to settings, table or messenger.
 */
#include "app/window/main_window.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cstdio>

#include "app/log_text.h"
#include "app/number_text.h"
#include "app/reply_rules.h"
#include "app/reply_table_file.h"
#include "platform/codepage.h"
#include "platform/secure_wipe.h"

namespace app {

namespace {

// Client size in pixels; setFixedSize pins the window to it, and every control's coordinates below
// are laid out inside it.
constexpr int kClientWidth = 245;
constexpr int kClientHeight = 480;
// The desktop colour behind the credits line.
const QColor kDesktopColour(0x3A, 0x6E, 0xA5);

// Widgets hold UTF-8, while settings, the table and the messenger hold ANSI code-page bytes; these
// two convert at each crossing.
std::string ToAnsi(const QString& text) { return platform::Utf8ToAnsiCp(text.toStdString()); }
QString FromAnsi(const std::string& text) {
  return QString::fromStdString(platform::AnsiCpToUtf8(text));
}

// What the reply features have to say about lists, patterns and the
// match log goes where the window's other notes go.
void Report(const std::string& utf8_line) {
  // Every report is one stderr line prefixed with the program name.
  std::fprintf(stderr, "parrotine: %s\n", utf8_line.c_str());
}

// The window's font: MS Sans Serif at 8 points (11 pixels), or a face
// with the same metrics where it is missing.
QFont WindowFont() {
  QFont font;
  // The faces are tried in order and the first installed one is used; the style hint covers a
  // system with none of them.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif);
  // A pixel size, unlike a point size, does not grow with the screen's DPI, so the fixed layout
  // keeps fitting.
  font.setPixelSize(11);
  return font;
}

}  // namespace

// features_ is built from settings_, the member copy, which is declared before it and so is
// already initialised here.
TForm1::TForm1(const Settings& settings, Messenger& messenger, ReplyTable& table,
               MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings),
      messenger_(messenger),
      table_(table),
      boxes_(boxes),
      alarms_(std::chrono::seconds(settings.alarm_interval)),
      features_(settings_, Report) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  setFixedSize(kClientWidth, kClientHeight);
  setFont(WindowFont());
  // A black background, which is why most labels are given white text.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);

  key_filter_ = new NumberKeyFilter(this);
  model_ = new ReplyTableModel(table_, this);

  Label1 =
      MakeLabel("Label1", 8, 8, 227, 13, "Не удаляйте и не переносите файл base.orb!", Qt::red);
  UIN = MakeEdit("UIN", 8, 48, 121, 21,
                 settings_.uin.empty() ? QStringLiteral("UIN_БОТА") : FromAnsi(settings_.uin));
  // Nine characters at most, and the key filter lets only digits, Backspace and Escape be typed;
  // preset or pasted text is not filtered.
  UIN->setMaxLength(9);
  UIN->installEventFilter(key_filter_);
  // The password is masked and never logged; the prompt is a placeholder.
  Pass = MakeEdit("Pass", 8, 72, 121, 21, QString());
  Pass->setEchoMode(QLineEdit::Password);
  Pass->setPlaceholderText(QStringLiteral("ПАСС_БОТА"));
  // Wiping the settings copy right after leaves the line edit as this window's only holder of the
  // password.
  if (settings_.password) {
    Pass->setText(QString::fromStdString(*settings_.password));
    platform::SecureWipe(*settings_.password);  // the box holds it now
  }
  Button1 = MakeButton("Button1", 136, 48, 97, 25, "Connect");
  Button5 = MakeButton("Button5", 136, 80, 97, 17, "DisConnect");
  Label3 = MakeLabel("Label3", 8, 96, 190, 13, "В 1 колонке напишите команды боту,", Qt::white);
  Label4 = MakeLabel("Label4", 8, 112, 171, 13, "а во второй ответы на команды...", Qt::white);

  StringGrid1 = new QTableView(this);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setGeometry(8, 128, 225, 169);
  StringGrid1->setModel(model_);
  StringGrid1->horizontalHeader()->hide();  // no fixed rows
  StringGrid1->verticalHeader()->hide();    // no fixed columns
  // Columns 100 pixels wide and rows 25 high; rows are fixed, but with a minimum section size of 1
  // a column can be dragged down to one pixel.
  StringGrid1->horizontalHeader()->setDefaultSectionSize(100);
  StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
  StringGrid1->verticalHeader()->setDefaultSectionSize(25);
  StringGrid1->verticalHeader()->setMinimumSectionSize(1);
  StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGrid1->setShowGrid(true);
  StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Editing starts on double-click, F2 or any typed key, which replaces the cell's text; each edit
  // commits through ReplyTableModel::setData.
  StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
  StringGrid1->setTabKeyNavigation(true);
  StringGrid1->setWordWrap(false);

  Button3 = MakeButton("Button3", 8, 304, 105, 25, "Сохранить");
  Button4 = MakeButton("Button4", 120, 304, 113, 25, "Загрузить");
  Label5 = MakeLabel("Label5", 8, 336, 189, 13, "Отправка сообщения по запросу 911", Qt::white);
  Label6 = MakeLabel("Label6", 8, 352, 106, 13, "будет на этот номер:", Qt::white);
  Edit2 = MakeEdit("Edit2", 120, 352, 113, 21, FromAnsi(settings_.alarm));
  Edit2->setMaxLength(9);
  Edit2->installEventFilter(key_filter_);
  Label2 =
      MakeLabel("Label2", 8, 384, 216, 13, "Отправить тестовое сообщение на номер:", Qt::white);
  Edit1 = MakeEdit("Edit1", 8, 400, 137, 21, QString::fromUtf8(kDefaultTestNumber));
  Edit1->setMaxLength(9);
  Edit1->installEventFilter(key_filter_);
  msg = MakeEdit("msg", 8, 424, 137, 21, QStringLiteral("Бот_работает"));
  Button2 = MakeButton("Button2", 152, 416, 81, 25, "Send");
  Label7 = MakeLabel("Label7", 8, 456, 225, 13, "(c) Parrotine team, parrotine.example, ICQ 0",
                     Qt::white);
  // Only the credits label fills its own background, in kDesktopColour, rather than showing the
  // black window behind it.
  Label7->setAutoFillBackground(true);
  QPalette credits = Label7->palette();
  credits.setColor(QPalette::Window, kDesktopColour);
  Label7->setPalette(credits);

  // Beside the help text about the columns, which the mode is about.
  MatchBox = new QComboBox(this);
  MatchBox->setObjectName(QStringLiteral("MatchMode"));
  MatchBox->setGeometry(184, 110, 49, 17);
  // Each item carries its MatchMode as item data; the initial index is the mode's integer value,
  // which picks the right item only while the enum's values follow this list's order.
  for (app::MatchMode mode :
       {MatchMode::kExact, MatchMode::kNoCase, MatchMode::kWord, MatchMode::kRegex})
    MatchBox->addItem(QString::fromUtf8(MatchModeName(mode)), static_cast<int>(mode));
  MatchBox->setCurrentIndex(static_cast<int>(settings_.match_mode));
  // Connected after setCurrentIndex, so building the box fires no mode change; the handler reads
  // the item data, not the index.
  connect(MatchBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    features_.SetMatchMode(static_cast<app::MatchMode>(MatchBox->itemData(index).toInt()), table_);
  });
  // An edited cell may be a command: the matcher follows every change.
  connect(model_, &QAbstractItemModel::dataChanged, this,
          [this] { features_.TableChanged(table_, false); });
  // The matcher is built once from the table as it is at start; true is passed here and after a
  // load, false on a cell edit.
  features_.TableChanged(table_, true);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);

  // Installed last, once every widget ICQClient1MessageRecv reads exists; the destructor clears it
  // so the messenger, which outlives the window, never calls into a destroyed form.
  messenger_.OnMessageRecv = [this](const std::string& text, const std::string& uin) {
    ICQClient1MessageRecv(text, uin);
  };
}

TForm1::~TForm1() { messenger_.OnMessageRecv = nullptr; }

void TForm1::CentreOnScreen() {
  // Before the window is placed it may have no screen, so the primary one is used; with no screen
  // at all the window stays put.
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // expandedTo keeps at least the client size if the frame is not known yet; for example a 245x480
  // frame on an area centred at (960, 520) is moved to (838, 280).
  const QSize frame = frameGeometry().size().expandedTo(size());
  move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

QLabel* TForm1::MakeLabel(const char* name, int left, int top, int width, int height,
                          const char* text, const QColor& colour) {
  auto* label = new QLabel(QString::fromUtf8(text), this);
  label->setObjectName(QString::fromUtf8(name));
  // Each label gets its own palette copy so its text colour does not change the others'.
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Labels size themselves to their text, as the original's did; the
  // given size is the least they take.
  const QSize fit = label->sizeHint();
  // For example, a requested width of 106 with a sizeHint width of 120 gives 120, while a sizeHint
  // of 90 keeps 106.
  label->setGeometry(left, top, std::max(width, fit.width()), std::max(height, fit.height()));
  return label;
}

QLineEdit* TForm1::MakeEdit(const char* name, int left, int top, int width, int height,
                            const QString& text) {
  auto* edit = new QLineEdit(text, this);
  edit->setObjectName(QString::fromUtf8(name));
  edit->setGeometry(left, top, width, height);
  return edit;
}

QPushButton* TForm1::MakeButton(const char* name, int left, int top, int width, int height,
                                const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(left, top, width, height);
  // Not auto-default, so Enter in a line edit does not click a button.
  button->setAutoDefault(false);
  return button;
}

void TForm1::Button1Click() {
  // The password is handed over and its local copy wiped before the UIN is checked, so the wipe
  // happens even when the UIN is rejected.
  std::string password = ToAnsi(Pass->text());
  messenger_.SetPassword(password);
  platform::SecureWipe(password);
  const std::string uin_text = ToAnsi(UIN->text());
  const auto uin = StrToUin(uin_text);
  // A UIN that does not convert shows the conversion error box and returns with Connect still
  // enabled and no login attempt.
  if (!uin) {
    boxes_.Error(this, FromAnsi(ConvertErrorText(uin_text)));
    return;
  }
  messenger_.SetUIN(*uin);
  messenger_.Login();
  // Connect stays disabled after a login; within this window only Button5Click enables it again.
  Button1->setEnabled(false);
}

void TForm1::Button5Click() {
  Button1->setEnabled(true);
  messenger_.LogOff();
}

void TForm1::Button2Click() {
  const std::string text = ToAnsi(msg->text());
  const std::string number = ToAnsi(Edit1->text());
  // The test number goes through the same conversion as the UIN; a bad one shows the error box and
  // nothing is sent.
  const auto to = StrToUin(number);
  if (!to) {
    boxes_.Error(this, FromAnsi(ConvertErrorText(number)));
    return;
  }
  messenger_.SendMsg(*to, text);
}

void TForm1::Button3Click() {
  // A failed save shows its message in a box; a successful one shows nothing.
  if (auto error = SaveReplyTable(table_, settings_.table))
    boxes_.Error(this, QString::fromStdString(error->message));
}

void TForm1::Button4Click() {
  // The model reset brackets the load so the view drops its cached rows and columns and reads the
  // table again, whether or not the load succeeds.
  model_->BeginChange();
  auto error = LoadReplyTable(table_, settings_.table);
  model_->EndChange();
  // The --only and --ignore lists are read again with the table.
  features_.ReloadLists();
  // The matcher is rebuilt after the lists from the table just loaded; the error box comes last,
  // once the window already shows what was loaded.
  features_.TableChanged(table_, true);
  if (error) boxes_.Error(this, QString::fromStdString(error->message));
}

void TForm1::ICQClient1MessageRecv(const std::string& text, const std::string& uin) {
  // The gate decides per sender and alarm number whether an alarm may go now; one held back is
  // logged with the interval, and time comes from Now.
  auto gate = [this](const std::string& from, const std::string& alarm) {
    if (alarms_.Allow(from, alarm, Now())) return true;
    std::fprintf(stderr, "parrotine: alarm for %s held back (one per %u s)\n",
                 LogSafeAnsi(from).c_str(), static_cast<unsigned>(settings_.alarm_interval));
    return false;
  };
  AnswerOutcome outcome;
  // The alarm number is read from Edit2 at each message, so an edit applies at once; outcome is
  // recorded below even when answering failed.
  auto failure = AnswerMessage(table_, ToAnsi(Edit2->text()), text, uin, messenger_, gate,
                               features_.Extras(table_), &outcome);
  features_.Record(uin, text, outcome);
  if (failure) {
    // Only this message goes unanswered; the connection is not touched.
    std::fprintf(stderr, "parrotine: message from %s not answered: %s\n", LogSafeAnsi(uin).c_str(),
                 LogSafeAnsi(*failure).c_str());
  }
}

}  // namespace app
