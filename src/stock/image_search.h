// The web image search and picture download: a search page that yields a token, then a JSON list
// of results (at most 30 used); a picture fetched over http(s) only, at most 20 MiB, refused when
// it is not a picture. Every connection goes to an address checked against the private ranges.
// Blocking calls for a worker thread; they never throw.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>

namespace pdv {

inline constexpr const char* USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                                          "Gecko) Chrome/120.0.0.0 Safari/537.36";
inline constexpr int MAX_RESULTS = 30;
inline constexpr qint64 MAX_DOWNLOAD = 20LL * 1024 * 1024;

struct ImageSearchOptions {
    QString base_url = QStringLiteral("https://duckduckgo.com"); // the search service
    int search_timeout_ms = 8000; // each wait of a search request
    int download_timeout_ms = 15000; // each wait of a download
    int whole_request_ms = 60000; // a whole request, however slowly it trickles
    int max_redirects = 5;
    bool allow_private_hosts = false; // loopback and private addresses (tests only)
    // Name look-up (tests stand in for the resolver); empty: the system's.
    std::function<QList<QHostAddress>(const QString&)> resolve;
};

// Whether a redirect from `from` may go on to `to`: http or https only, and never from https
// down to http.
bool _redirect_allowed(const QUrl& from, const QUrl& to);
// The address a connection to `host` goes to: every address the name resolves to is checked,
// and one private, loopback or link-local address refuses the host (unless allowed). nullopt,
// with `error` set, when refused or not found.
std::optional<QHostAddress> _checked_address(const QString& host, const ImageSearchOptions& o, QString* error);

// Search page address: base + "/?q=...&iar=images&iax=images&ia=images".
QString _build_search_url(const QString& base, const QString& query);
// The token of a search page, or empty.
QString _extract_vqd(const QString& page);

// Result records {url, thumb_url, title, width, height, source}; empty on any failure.
QVariantList search_images(const QString& query, const ImageSearchOptions& options = {});
// The picture's bytes, or nullopt (with `error` set) on any failure.
std::optional<QByteArray> download_image(
    const QString& url, const ImageSearchOptions& options = {}, QString* error = nullptr);

} // namespace pdv
