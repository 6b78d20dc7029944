#pragma once

#include <QString>
#include <QUrl>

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

} // namespace AddressText
