// The window's records: the records settings dialog, and the status bar's
// count of records waiting for the line database, against a real server.
#include "frame_fixture.h"

#include "attempt_recorder.h"
#include "menu_control.h"
#include "pg_record_store.h"
#include "record_keeper.h"
#include "records_settings.h"
#include "records_settings_dlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#ifdef VESTREL_TEST_PG
#include "pg_test_server.h"
#endif

namespace {

// Generous: the server's start and the sender's back-off on a loaded machine.
constexpr int kLineWaitMs = 120000;

QString str(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

QAction *recordsSettingsEntry(const MenuControl &menus)
{
    for (QAction *action : menus.viewMenu()->actions()) {
        if (action->text() == str("rec_settings"))
            return action;
    }
    return nullptr;
}

#ifdef VESTREL_TEST_PG
// A finished attempt as a front end records it.
UpgradeRecord finishedAttempt(int device_id)
{
    UpgradeRecord r = UpgradeRecord::started(QStringLiteral("gui"));
    r.station = QStringLiteral("bench-1");
    r.port = QStringLiteral("SIM");
    r.image_name = QStringLiteral("fw.bin");
    r.image_sha256 = QString(64, QLatin1Char('a'));
    r.devices = {{device_id, QStringLiteral("verified"), std::nullopt, std::nullopt}};
    r.finish(RecordResult::Success, RecordReason::None);
    return r;
}
#endif

} // namespace

class RecordsWindowTest : public FrameTest
{
protected:
    MenuControl &menus() { return *window_->menuControl(); }

    // Opens View > Records settings…, fills it in and presses OK.
    RecordsSettingsDlg *fillRecordsSettings(const RecordsSettings &s)
    {
        QAction *entry = recordsSettingsEntry(menus());
        EXPECT_NE(entry, nullptr);
        if (!entry)
            return nullptr;
        entry->trigger();
        RecordsSettingsDlg *dlg = menus().recordsSettingsDlg();
        EXPECT_NE(dlg, nullptr);
        if (!dlg)
            return nullptr;
        dlg->findChild<QLineEdit *>(QStringLiteral("stationEdit"))->setText(s.station);
        dlg->findChild<QLineEdit *>(QStringLiteral("operatorEdit"))->setText(s.operator_name);
        dlg->findChild<QLineEdit *>(QStringLiteral("hostEdit"))->setText(s.host);
        dlg->findChild<QSpinBox *>(QStringLiteral("portSpin"))->setValue(s.port);
        dlg->findChild<QLineEdit *>(QStringLiteral("dbnameEdit"))->setText(s.dbname);
        dlg->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(s.user);
        auto *mode = dlg->findChild<QComboBox *>(QStringLiteral("sslmodeCombo"));
        mode->setCurrentIndex(mode->findText(s.sslmode));
        dlg->findChild<QLineEdit *>(QStringLiteral("rootCertEdit"))->setText(s.sslrootcert);
        QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        return dlg;
    }
};

// No line database: the count stays hidden; the settings still keep who records.
TEST_F(RecordsWindowTest, WithoutALineTheCountIsHiddenAndTheNamesAreKept)
{
    MainWindow &window = startWindow();
    ASSERT_NE(gol().records, nullptr);
    EXPECT_FALSE(window.recordsField()->isVisible());
    RecordsSettings s;
    s.station = QStringLiteral("bench-7");
    s.operator_name = QStringLiteral("Wang");
    s.sslmode = QStringLiteral("verify-full");
    const QPointer<RecordsSettingsDlg> dlg = fillRecordsSettings(s);
    EXPECT_TRUE(dlg.isNull() || !dlg->isVisible());
    const RecordsSettings kept = RecordsSettings::fromStore(gol().face_cfg);
    EXPECT_EQ(kept.station, QStringLiteral("bench-7"));
    EXPECT_EQ(kept.operator_name, QStringLiteral("Wang"));
    EXPECT_FALSE(gol().records->hasLine());
    EXPECT_FALSE(window.recordsField()->isVisible());
}

// A verifying TLS mode without the authority's certificate is refused in
// the dialog; nothing of it is stored.
TEST_F(RecordsWindowTest, ALineWithoutARootCertificateIsRefusedInTheDialog)
{
    startWindow();
    RecordsSettings s;
    s.host = QStringLiteral("db.example");
    s.dbname = QStringLiteral("records");
    s.user = QStringLiteral("line");
    s.sslmode = QStringLiteral("verify-full");
    const QPointer<RecordsSettingsDlg> dlg = fillRecordsSettings(s);
    ASSERT_FALSE(dlg.isNull());
    EXPECT_TRUE(dlg->isVisible());
    auto *error = dlg->findChild<QLabel *>(QStringLiteral("errorLabel"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(QStringLiteral("sslrootcert"))) << error->text().toStdString();
    EXPECT_TRUE(RecordsSettings::fromStore(gol().face_cfg).host.isEmpty());
    EXPECT_FALSE(gol().records->hasLine());
    dlg->close();
}

#ifdef VESTREL_TEST_PG

// Store and forward in the window: with the line database stopped, three
// records wait and the status bar says so; once it is back they arrive, once
// each, and the count goes to 0, without anyone asking again.
TEST_F(RecordsWindowTest, RecordsWaitWhileTheLineIsDownAndArriveOnceWhenItIsBack)
{
    QString why;
    PgTestServer *server = PgTestServer::shared(&why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(server->reset());
    ASSERT_TRUE(server->stop());
    // The password comes from libpq's password file, never from the settings.
    const QByteArray pass_before = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", server->passFilePath().toUtf8());

    MainWindow &window = startWindow();
    RecordsSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server->port();
    s.dbname = QLatin1String(PgTestServer::DATABASE);
    s.user = QLatin1String(PgTestServer::LINE_ROLE);
    s.sslmode = QStringLiteral("verify-full");
    s.sslrootcert = server->rootCertPath();
    fillRecordsSettings(s);
    ASSERT_TRUE(gol().records->hasLine());
    EXPECT_TRUE(window.recordsField()->isVisible());

    std::vector<QUuid> made;
    for (int device : {1, 2, 3}) {
        const UpgradeRecord r = finishedAttempt(device);
        gol().records->recorder().begin(r);
        gol().records->recorder().complete(r);
        gol().records->sendWhenWritten();
        made.push_back(r.id);
    }
    const QString three = str("rec_pending").arg(3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.recordsField()->text() == three; }, kLineWaitMs))
        << window.recordsField()->text().toStdString();
    EXPECT_FALSE(window.recordsField()->toolTip().isEmpty()) << "the line's error is at hand";

    ASSERT_TRUE(server->start());
    const QString none = str("rec_pending").arg(0);
    // The sender's back-off brings them; nobody asks again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.recordsField()->text() == none; }, kLineWaitMs))
        << window.recordsField()->text().toStdString();

    const auto options = std::get<std::optional<PgConnectionOptions>>(s.line());
    ASSERT_TRUE(options.has_value());
    PgRecordStore line(*options);
    ASSERT_TRUE(line.open()) << line.lastError().toStdString();
    const auto arrived = line.find({});
    ASSERT_TRUE(arrived.has_value()) << line.lastError().toStdString();
    ASSERT_EQ(arrived->size(), 3u) << "each record once";
    for (const QUuid &id : made) {
        EXPECT_EQ(std::count_if(arrived->begin(), arrived->end(), [&](const UpgradeRecord &r) { return r.id == id; }),
                  1);
    }
    window_.reset();
    if (pass_before.isNull())
        qunsetenv("PGPASSFILE");
    else
        qputenv("PGPASSFILE", pass_before);
}

#endif
