#pragma once

#include <QString>
#include <QUrl>

// Local paths made of names that come from the server: file names listed in
// a downloaded flash.xml and the paths of download URLs. Such a name must
// stay inside the folder it is joined to, also once percent-decoded
// ("%2e%2e" counts as "..").
namespace RepositoryPaths {

// A relative name without "..", backslashes, NUL or control characters, in
// its text and in its percent-decoded text.
bool isSafeName(const QString& name);

// The cleaned absolute path of `name` inside `folder`; empty when the name
// is unsafe or the cleaned path would leave the folder.
QString localPath(const QString& folder, const QString& name);

// The URL's path as a relative name ("/a/b.zip" gives "a/b.zip"), fully
// decoded; empty when it is unsafe or names no file.
QString relativeUrlPath(const QUrl& url);

// The path of the URL's file below `folder` (the folder mirrors the URL's
// path, as the download cache does); empty when the path is unsafe.
QString localPathForUrl(const QString& folder, const QUrl& url);

} // namespace RepositoryPaths
