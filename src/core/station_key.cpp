#include "core/station_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace pdv {
namespace {

constexpr unsigned char kSealVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kTimeSize = 8;
constexpr char kKeyAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"; // 32 signs, no 0/O, 1/I
constexpr std::size_t kGeneratedSigns = 20;

void random_bytes(unsigned char* out, std::size_t n)
{
    if (RAND_bytes(out, static_cast<int>(n)) != 1)
        throw std::runtime_error("Gerador aleatório indisponível.");
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

} // namespace

std::string generate_station_key()
{
    std::array<unsigned char, kGeneratedSigns> r{};
    random_bytes(r.data(), r.size());
    std::string key;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i && i % 4 == 0)
            key.push_back('-');
        key.push_back(kKeyAlphabet[r[i] & 31u]);
    }
    return key;
}

std::string normalize_station_key(std::string_view typed)
{
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    // People read a generated key out in groups and type it as they hear it: blanks or hyphens
    // anywhere, or none. Its 20 signs are then the key, grouped as it is shown.
    std::string signs;
    for (char c : typed)
        if (c != '-' && !space(c))
            signs.push_back(upper(c));
    const bool generated = signs.size() == kGeneratedSigns && std::all_of(signs.begin(), signs.end(), [](char c) {
        return std::string_view(kKeyAlphabet).find(c) != std::string_view::npos;
    });
    if (generated) {
        std::string out;
        for (std::size_t i = 0; i < signs.size(); ++i) {
            if (i && i % 4 == 0)
                out.push_back('-');
            out.push_back(signs[i]);
        }
        return out;
    }
    // Any other text (a key a shop set itself): blanks at both ends dropped, letters upper-cased.
    while (!typed.empty() && space(typed.front()))
        typed.remove_prefix(1);
    while (!typed.empty() && space(typed.back()))
        typed.remove_suffix(1);
    std::string out(typed);
    for (char& c : out)
        c = upper(c);
    return out;
}

KeyBytes derive_station_key(std::string_view typed_key, std::string_view purpose)
{
    // The same key typed in another case or with blanks around derives the same.
    const std::string station_key = normalize_station_key(typed_key);
    KeyBytes out{};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        throw std::runtime_error("HKDF indisponível.");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!ctx)
        throw std::runtime_error("HKDF indisponível.");
    static const char kSalt[] = "pdv station key";
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, const_cast<char*>(station_key.data()), station_key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt), sizeof kSalt - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(purpose.data()), purpose.size()),
        OSSL_PARAM_construct_end(),
    };
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1)
        throw std::runtime_error("Falha ao derivar a chave da estação.");
    return out;
}

std::string seal_datagram(const KeyBytes& key, std::string_view payload)
{
    return seal_datagram(key, payload, std::chrono::system_clock::now());
}

std::string seal_datagram(const KeyBytes& key, std::string_view payload, std::chrono::system_clock::time_point sent)
{
    std::string plain(kTimeSize, '\0');
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sent.time_since_epoch()).count());
    for (std::size_t i = 0; i < kTimeSize; ++i)
        plain[i] = static_cast<char>((ms >> (8 * (kTimeSize - 1 - i))) & 0xffu);
    plain.append(payload);

    std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kSealVersion;
    random_bytes(o + 1, kNonceSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), o + 1) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, o, 1 + static_cast<int>(kNonceSize)) != 1
        || EVP_EncryptUpdate(ctx.get(), o + 1 + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
               static_cast<int>(plain.size()))
               != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + 1 + kNonceSize + len, &len) != 1
        || EVP_CIPHER_CTX_ctrl(
               ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), o + 1 + kNonceSize + plain.size())
               != 1)
        throw std::runtime_error("Falha ao selar o datagrama.");
    return out;
}

std::optional<OpenedDatagram> open_datagram(const KeyBytes& key, std::string_view datagram)
{
    if (datagram.size() < kSealOverhead || static_cast<unsigned char>(datagram[0]) != kSealVersion)
        return std::nullopt;
    const auto* d = reinterpret_cast<const unsigned char*>(datagram.data());
    const std::size_t body = datagram.size() - 1 - kNonceSize - kTagSize;
    std::string plain(body, '\0');
    unsigned char tag[kTagSize];
    std::copy(d + 1 + kNonceSize + body, d + datagram.size(), tag);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), d + 1) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, d, 1 + static_cast<int>(kNonceSize)) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, d + 1 + kNonceSize,
               static_cast<int>(body))
               != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1)
        return std::nullopt;

    std::uint64_t ms = 0;
    for (std::size_t i = 0; i < kTimeSize; ++i)
        ms = (ms << 8) | static_cast<unsigned char>(plain[i]);
    OpenedDatagram out;
    out.payload = plain.substr(kTimeSize);
    out.sent = std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<long long>(ms)));
    std::copy(d + 1, d + 1 + kNonceSize, out.nonce.begin());
    return out;
}

ReplayWindow::ReplayWindow(std::chrono::seconds window)
    : window_(window)
{
}

bool ReplayWindow::accept(const OpenedDatagram& d, std::chrono::system_clock::time_point now)
{
    if (d.sent < now - window_ || d.sent > now + window_)
        return false;
    std::lock_guard<std::mutex> g(m_);
    // A datagram accepted at time t was sent after t - window: once t + 2 * window has passed it is
    // refused by its age, so its nonce need not be kept.
    while (!order_.empty() && order_.front().arrived < now - 2 * window_) {
        nonces_.erase(order_.front().nonce);
        order_.pop_front();
    }
    std::string nonce(reinterpret_cast<const char*>(d.nonce.data()), d.nonce.size());
    if (!nonces_.insert(nonce).second)
        return false;
    order_.push_back({now, std::move(nonce)});
    return true;
}

std::optional<std::string> open_fresh_datagram(const KeyBytes& key, ReplayWindow& window, std::string_view datagram)
{
    std::optional<OpenedDatagram> d = open_datagram(key, datagram);
    if (!d || !window.accept(*d))
        return std::nullopt;
    return std::move(d->payload);
}

} // namespace pdv
