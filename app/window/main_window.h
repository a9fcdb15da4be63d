#pragma once
// The bot's window TForm1: the bot account's number and password, Connect
// and DisConnect, the reply grid with its save and load buttons, the
// alarm number and a test message. Every message the messenger receives
// is answered by the reply rules from the grid's cells.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include "app/alarm_limiter.h"
#include "app/messenger.h"
#include "app/options.h"
#include "app/reply_features.h"
#include "app/reply_table.h"
#include "app/window/message_boxes.h"
#include "app/window/number_key_filter.h"
#include "app/window/reply_table_model.h"

namespace app {

// The window's title bar shows v1.4, as --version does; the application
// title, v1.1, is the caption of the error message boxes.
inline constexpr char kWindowCaption[] = "Parrotine v1.4";
inline constexpr char kApplicationTitle[] = "Parrotine v1.1";

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // `messenger`, `table` and `boxes` outlive the window.
  TForm1(const Settings& settings, Messenger& messenger, ReplyTable& table, MessageBoxes& boxes,
         QWidget* parent = nullptr);
  ~TForm1() override;

  // Places the window at the centre of its screen.
  void CentreOnScreen();

  // Controls, named as the operator's manual names them.
  QLabel* Label1;
  QLineEdit* UIN;
  QLineEdit* Pass;
  QPushButton* Button1;
  QPushButton* Button5;
  QLabel* Label3;
  QLabel* Label4;
  QTableView* StringGrid1;
  QPushButton* Button3;
  QPushButton* Button4;
  QLabel* Label5;
  QLabel* Label6;
  QLineEdit* Edit2;
  QLabel* Label2;
  QLineEdit* Edit1;
  QLineEdit* msg;
  QPushButton* Button2;
  QLabel* Label7;
  // How messages meet commands (--match): exact, nocase, word, regex.
  QComboBox* MatchBox;

  ReplyTableModel* model() { return model_; }
  ReplyFeatures& features() { return features_; }
  // The clock of the alarm interval; tests set a fake one.
  std::function<AlarmLimiter::Clock::time_point()> Now = AlarmLimiter::Clock::now;

 public slots:
  void Button1Click();  // Connect
  void Button5Click();  // DisConnect
  void Button2Click();  // Send a test message
  void Button3Click();  // Save the table
  void Button4Click();  // Load the table

 private:
  void ICQClient1MessageRecv(const std::string& text, const std::string& uin);
  QLabel* MakeLabel(const char* name, int left, int top, int width, int height, const char* text,
                    const QColor& colour);
  QLineEdit* MakeEdit(const char* name, int left, int top, int width, int height,
                      const QString& text);
  QPushButton* MakeButton(const char* name, int left, int top, int width, int height,
                          const char* caption);

  Settings settings_;
  Messenger& messenger_;
  ReplyTable& table_;
  MessageBoxes& boxes_;
  ReplyTableModel* model_;
  NumberKeyFilter* key_filter_;
  AlarmLimiter alarms_;
  ReplyFeatures features_;
};

}  // namespace app
