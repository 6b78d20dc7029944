#include "AddressText.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <atomic>

namespace AddressText {

namespace {

// The user information in every notation the toolkit writes it; user name
// and password are decoded apart (userInfo() refuses FullyDecoded with a
// warning).
QStringList userInfoForms(const QUrl& url)
{
    QStringList forms;
    for (const QUrl::ComponentFormattingOptions option :
         {QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded), QUrl::ComponentFormattingOptions(QUrl::EncodeSpaces),
          QUrl::ComponentFormattingOptions(QUrl::EncodeUnicode), QUrl::ComponentFormattingOptions(QUrl::FullyEncoded),
          QUrl::ComponentFormattingOptions(QUrl::FullyDecoded)}) {
        if (option != QUrl::FullyDecoded)
            forms << url.userInfo(option);
        const QString password = url.password(option);
        forms << url.userName(option) + (password.isEmpty() ? QString() : QLatin1Char(':') + password);
    }
    return forms;
}

// "user:password" of "scheme://user:password@host/...", as typed: up to the
// last "@" before the authority ends ("/", "?" or "#"); blanks included.
QString typedUserInfo(const QString& address)
{
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return QString();
    const qsizetype start = scheme + 3;
    qsizetype end = start;
    while (end < address.size() && !QStringView(u"/?#").contains(address.at(end)))
        ++end;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'), end - 1);
    return at >= start ? address.mid(start, at - start) : QString();
}

// A hostile server could name addresses without end; the logins the user
// gave come first.
constexpr qsizetype MAX_MARKS = 512;

struct Registry
{
    QMutex lock;
    QStringList marks; // "userinfo@", longest first
};

// Never destroyed: a line logged while the process ends still finds it.
Registry& registry()
{
    static Registry* const registry = new Registry;
    return *registry;
}

std::atomic<bool> anyLogin{false};

void addForms(const QStringList& forms)
{
    Registry& known = registry();
    QMutexLocker locker(&known.lock);
    for (const QString& form : forms) {
        // Only a login with a password is a secret; "user@" alone is not.
        if (!form.contains(QLatin1Char(':')) || form.endsWith(QLatin1Char(':')))
            continue;
        const QString mark = form + QLatin1Char('@');
        if (known.marks.contains(mark) || known.marks.size() >= MAX_MARKS)
            continue;
        known.marks << mark;
    }
    // A form that holds another (a password that ends like a longer one)
    // must go first, whole.
    std::stable_sort(known.marks.begin(), known.marks.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    anyLogin.store(!known.marks.isEmpty(), std::memory_order_release);
}

} // namespace

QString withoutUserInfo(const QString& text, const QUrl& url)
{
    QString masked = text;
    if (!url.userInfo().isEmpty()) {
        for (const QString& form : userInfoForms(url))
            masked.replace(form + QLatin1Char('@'), QString());
    }
    // "scheme://user:password@host": everything between the scheme and the
    // last "@" of the authority (which ends at "/", "?", "#" or a blank).
    static const QRegularExpression userInfo(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://)[^\\s/?#]*@"));
    masked.replace(userInfo, QStringLiteral("\\1"));
    return masked;
}

void registerLogin(const QString& address)
{
    if (!address.contains(QLatin1Char('@')))
        return;
    QStringList forms{typedUserInfo(address)};
    const QUrl url(address);
    if (url.isValid() && !url.password().isEmpty())
        forms << userInfoForms(url);
    addForms(forms);
}

void registerLogin(const QUrl& url)
{
    if (!url.password().isEmpty())
        addForms(userInfoForms(url));
}

QString withoutRegisteredLogins(const QString& text)
{
    if (!anyLogin.load(std::memory_order_acquire))
        return text;
    QStringList marks;
    {
        Registry& known = registry();
        QMutexLocker locker(&known.lock);
        marks = known.marks;
    }
    QString masked = text;
    for (const QString& mark : std::as_const(marks))
        masked.replace(mark, QString(), Qt::CaseInsensitive);
    return masked;
}

std::string withoutRegisteredLogins(std::string text)
{
    if (!anyLogin.load(std::memory_order_acquire))
        return text;
    return withoutRegisteredLogins(QString::fromStdString(text)).toStdString();
}

} // namespace AddressText
