/*
 * Supplies what the update tests need around the controller: a wait that keeps events running, a
 * throwaway signing key, a zip writer and an automatic answerer for message boxes. The wait and
 * the answerer work together on one thread, since the answerer's timer fires only while events are
 * handled, be it in waitUntil or in the loop of an open modal box.
 */
#include "update_fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QMessageBox>

#ifndef Q_OS_WIN
#include <openssl/evp.h>
#endif
#include <zip.h>

#include <vector>

// The condition is tested before the clock, so one that already holds returns true without running
// events. The limit is checked only between rounds, so a handler that blocks can stretch the wait
// beyond it.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

#ifndef Q_OS_WIN
// If key generation fails, the key stays null and the public text empty. Otherwise the 32 raw
// bytes become 64 hex digits.
TestSigningKey::TestSigningKey()
    : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    unsigned char raw[32];
    size_t length = sizeof(raw);
    if (key_ && EVP_PKEY_get_raw_public_key(key_, raw, &length) == 1)
        public_hex_ = QByteArray(reinterpret_cast<const char *>(raw), int(length)).toHex().toStdString();
}

TestSigningKey::~TestSigningKey()
{
    EVP_PKEY_free(key_);
}

QByteArray TestSigningKey::sign(const QByteArray &message) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof(signature);
    // Ed25519 takes no separate digest, hence the null type, and signs the whole message in one
    // call. A failure returns an empty array.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size())) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(signature), int(length));
}
#endif

bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int error = 0;
    zip_t *zip = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        zip_int64_t index = -1;
        // A trailing slash makes a directory entry, and the entry's data is ignored.
        if (entry.name.endsWith(QLatin1Char('/'))) {
            index = zip_dir_add(zip, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer at zip_close, so it gets a copy it frees itself.
            void *copy = malloc(size_t(entry.data.size()) + 1);
            memcpy(copy, entry.data.constData(), size_t(entry.data.size()));
            zip_source_t *source = zip_source_buffer(zip, copy, zip_uint64_t(entry.data.size()), 1);
            index = source ? zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
            // A successful zip_file_add takes over the source; after a failed one it still belongs
            // to this function.
            if (index < 0 && source)
                zip_source_free(source);
            if (index >= 0)
                zip_set_file_compression(zip, zip_uint64_t(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        // Unix modes sit in the upper 16 bits of the attributes: 0100755 is 0x81ED and becomes
        // 0x81ED0000.
        if (index < 0 ||
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, entry.unixMode << 16) != 0) {
            zip_discard(zip);
            return false;
        }
    }
    return zip_close(zip) == 0;
}

BoxAnswerer::BoxAnswerer(QStringList answers)
    : answers_(std::move(answers))
{
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
    timer_.start(10);
}

QStringList BoxAnswerer::titles() const
{
    QStringList list;
    for (const Box &box : boxes)
        list << box.title;
    return list;
}

void BoxAnswerer::poll()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible() || handled_.contains(box))
            continue;
        // Marked before the click, so a box still visible at the next tick is not answered twice.
        handled_ << box;
        Box seen{box->windowTitle(), box->text(), {}, box->icon() == QMessageBox::Question};
        for (QAbstractButton *button : box->buttons())
            seen.buttons << button->text();
        boxes << seen;
        // One answer is used up per box, even if no button has that text.
        const QString wanted = answers_.isEmpty() ? QString() : answers_.takeFirst();
        QAbstractButton *target = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == wanted)
                target = button;
        }
        // An unscripted box is closed, which counts as No.
        if (target)
            target->click();
        else
            box->reject();
    }
}
