#pragma once

#include <QString>
#include <QUrl>

#include <string>

// Addresses as they may appear in a log line, a message or a shown command
// line: never with their user information (a password in an address is
// still a password).
namespace AddressText {

// A URL without its user information.
inline QString urlText(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

// A text that may hold addresses (the toolkit's error text of a transfer
// holds the whole URL, user information included; a server's message may
// repeat it) with the user information of every address in it removed, as
// urlText removes it. The URL of the transfer, when given, goes in every
// notation the toolkit writes it (a password may hold blanks, which the
// generic rule stops at).
QString withoutUserInfo(const QString& text, const QUrl& url = QUrl());

// The logins the program was given. An address with a password that enters
// the program (an option, a setting, an address it fetches) is registered
// here once, with its user information in every notation a line may print
// it in (as typed, percent-encoded, decoded); the logging hub, the toolkit's
// message filter and a run's outcome message drop each of them, with the
// "@" after it, from every text before it is written. That holds whatever
// the password holds (a blank, "%20", "@", "/", ":" or any letter), also
// for a line that forgot to mask its address.
void registerLogin(const QString& address);
void registerLogin(const QUrl& url);

// The text without any registered "userinfo@". Costs one atomic load while
// no login is registered.
QString withoutRegisteredLogins(const QString& text);
std::string withoutRegisteredLogins(std::string text);

} // namespace AddressText
