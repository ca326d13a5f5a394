// The cookie store's bounds (the size of a cookie, the cookies per host and in
// all, the Cookie header) measured by what the store holds and sends, and a
// Domain attribute on an IP-address host.
#include "HttpFixture.h"

#include "net/CookieStore.h"

#include <QByteArray>
#include <QUrl>

namespace sorvane::test {
namespace {

// Fills cookie stores past their limits and judges them by the count, the byte size and the header
// they would send. Most tests use a store directly, with cookie lines of an exact size and
// numbered hosts made by the two helpers here. Cookie names carry a running number, so the header
// shows which cookies were dropped and in what order the rest stand. The last test repeats the
// flood over loopback, through the client's own store.
QByteArray cookieLine(const QByteArray& name, std::size_t valueBytes, const QByteArray& attributes = {})
{
    return name + '=' + QByteArray(static_cast<qsizetype>(valueBytes), 'v') + attributes;
}

QUrl hostUrl(int host)
{
    return QUrl(QStringLiteral("http://h%1.example/").arg(host));
}

TEST(CookieStore, CookieOfMoreThan4096BytesIsNotTaken)
{
    struct Case {
        const char* name;
        QByteArray line;
        bool kept;
    };
    // "n=" is two bytes; attributes count with the name and value.
    const Case cases[] = {
        {"4096 bytes", cookieLine("n", 4094), true},
        {"4097 bytes", cookieLine("n", 4095), false},
        {"90 KB", cookieLine("n", 90000), false},
        {"attributes make it 4097", cookieLine("n", 4094 - 7, "; Path=/x"), false},
        {"attributes within 4096", cookieLine("n", 4094 - 9, "; Path=/"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so the count is 1 or 0 by this line alone. In the first case
        // 2 + 4094 bytes make 4096 and are kept; one more byte is refused.
        CookieStore store;
        store.store(c.line, QUrl(QStringLiteral("http://site.example/x")));
        EXPECT_EQ(store.count(), c.kept ? 1u : 0u);
    }
}

TEST(CookieStore, AHostKeepsItsNewest50)
{
    CookieStore store;
    const QUrl url(QStringLiteral("http://site.example/"));
    // 2000 cookies with room for 50 leave c1950 to c1999, since 2000 - 50 = 1950.
    for (int i = 0; i < 2000; ++i)
        store.store("c" + QByteArray::number(i) + "=1", url);
    EXPECT_EQ(store.count(), CookieStore::MaxCookiesPerHost);
    const QByteArray header = store.headerValue(url);
    EXPECT_FALSE(header.contains("c1949=1"));
    EXPECT_TRUE(header.startsWith("c1950=1; "));
    EXPECT_TRUE(header.endsWith("; c1999=1"));

    // A replaced cookie keeps its place; the other hosts are not touched.
    store.store("c1950=2", url);
    store.store("x=1", QUrl(QStringLiteral("http://other.example/")));
    // The replacement adds nothing and the other host adds one, which makes 51.
    EXPECT_EQ(store.count(), CookieStore::MaxCookiesPerHost + 1);
    EXPECT_TRUE(store.headerValue(url).startsWith("c1950=2; c1951=1"));
    // A Domain cookie counts with its host.
    store.store("d=1; Domain=site.example", url);
    EXPECT_EQ(store.count(), CookieStore::MaxCookiesPerHost + 1);
    // c1950 goes although its value was written late: a replacement does not renew its age, so it
    // was still the oldest when "d" arrived.
    EXPECT_FALSE(store.headerValue(url).contains("c1950="));
}

TEST(CookieStore, TheStoreKeepsItsNewest3000)
{
    CookieStore store;
    // 40 cookies a host stay below the limit of 50, so only the limit for the whole store is at
    // work. 100 x 40 = 4000 are set and 1000 must go, which is 25 hosts of 40.
    for (int host = 0; host < 100; ++host) {
        for (int i = 0; i < 40; ++i)
            store.store("c" + QByteArray::number(i) + "=1", hostUrl(host));
    }
    EXPECT_EQ(store.count(), CookieStore::MaxCookies);
    // The first 1000 set (hosts 0 to 24) are gone, the rest all there.
    EXPECT_TRUE(store.headerValue(hostUrl(0)).isEmpty());
    EXPECT_TRUE(store.headerValue(hostUrl(24)).isEmpty());
    // 40 cookies are joined by 39 semicolons, so host 25 lost none while host 24 lost all.
    EXPECT_EQ(store.headerValue(hostUrl(25)).count(';'), 39);
    EXPECT_EQ(store.headerValue(hostUrl(99)).count(';'), 39);
}

TEST(CookieStore, TheStoreStaysBoundedUnderAFlood)
{
    struct Case {
        const char* name;
        int hosts;
        int perHost;
        std::size_t valueBytes;
    };
    // The first two cases pass the limit per host. The third passes both: 80 hosts capped at 50
    // would still hold 4000, more than the store takes.
    const Case cases[] = {
        {"many small on one host", 1, 5000, 10},
        {"large on one host", 1, 200, 4000},
        {"large on many hosts", 80, 60, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieStore store;
        for (int host = 0; host < c.hosts; ++host) {
            for (int i = 0; i < c.perHost; ++i)
                store.store(cookieLine("c" + QByteArray::number(i), c.valueBytes), hostUrl(host));
        }
        EXPECT_LE(store.count(), CookieStore::MaxCookies);
        EXPECT_LE(store.byteSize(), CookieStore::MaxCookies * CookieStore::MaxCookieBytes);
        EXPECT_LE(store.count(), static_cast<std::size_t>(c.hosts) * CookieStore::MaxCookiesPerHost);
        // The 8 added is the length of "Cookie: ", which counts towards the header's limit but is
        // not part of headerValue().
        for (int host = 0; host < c.hosts; ++host)
            EXPECT_LE(static_cast<std::size_t>(store.headerValue(hostUrl(host)).size()) + 8, CookieStore::MaxHeaderBytes);
    }
}

TEST(CookieStore, CookieHeaderStaysWithin8KiB)
{
    CookieStore store;
    const QUrl url(QStringLiteral("http://site.example/"));
    for (int i = 0; i < 50; ++i)
        store.store(cookieLine("c" + QByteArray::number(i), 4000), url);
    // "c0=" and 4000 bytes make 4003. Two of these with "; " between them take 8008, or 8016 with
    // "Cookie: "; a third would go past 8192.
    const QByteArray header = store.headerValue(url);
    EXPECT_LE(static_cast<std::size_t>(header.size()) + sizeof("Cookie: ") - 1, CookieStore::MaxHeaderBytes);
    // As many whole cookies as fit, in their order.
    EXPECT_EQ(header.count(';'), 1);
    EXPECT_TRUE(header.startsWith("c0="));
    // A small cookie after the large ones still fits.
    store.store("small=1", url);
    // As the 51st cookie this pushes out c0, so c1 and c2 now lead. The large ones after them are
    // skipped without ending the search, and 8008 + 2 + 7 + 8 = 8025 still fits.
    EXPECT_TRUE(store.headerValue(url).endsWith("; small=1"));
}

TEST(CookieStore, DomainOnAnAddressNamesOnlyThatAddress)
{
    struct Case {
        const char* name;
        QString setBy;
        QByteArray line;
        QString askedBy;
        QByteArray header;
    };
    const Case cases[] = {
        {"parent of an address", "127.0.0.1", "a=1; Domain=.0.0.1; Path=/", "10.0.0.1", ""},
        {"parent of an address, bare", "127.0.0.1", "a=1; Domain=0.0.1; Path=/", "8.0.0.1", ""},
        {"parent of an address, the setter", "127.0.0.1", "a=1; Domain=.0.0.1; Path=/", "127.0.0.1", ""},
        {"the address itself", "127.0.0.1", "a=1; Domain=127.0.0.1; Path=/", "127.0.0.1", "a=1"},
        {"the address itself, elsewhere", "127.0.0.1", "a=1; Domain=127.0.0.1; Path=/", "10.127.0.0.1", ""},
        {"the address with a dot", "127.0.0.1", "a=1; Domain=.127.0.0.1; Path=/", "127.0.0.1", "a=1"},
        {"no Domain", "127.0.0.1", "a=1; Path=/", "127.0.0.1", "a=1"},
        {"no Domain, other address", "127.0.0.1", "a=1; Path=/", "10.0.0.1", ""},
        {"IPv6", "[::1]", "a=1; Path=/", "[::1]", "a=1"},
        {"IPv6 other", "[::1]", "a=1; Domain=:1; Path=/", "[::2:1]", ""},
        {"names still have parents", "www.site.example", "a=1; Domain=.site.example; Path=/",
         "cdn.site.example", "a=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieStore store;
        store.store(c.line, QUrl(QStringLiteral("http://%1/").arg(c.setBy)));
        // An empty expected value means that no cookie is sent.
        EXPECT_EQ(store.headerValue(QUrl(QStringLiteral("http://%1/x").arg(c.askedBy))), c.header);
    }
}

// Over loopback: two 90 KB cookies and two thousand small ones leave the next
// requests working and their Cookie line within its bound.
TEST_F(HttpFixture, CookieFloodLeavesLaterRequestsWorking)
{
    ScriptedServer::Answer flood = ScriptedServer::ok("flood");
    flood.headers.emplace_back("Set-Cookie", "big1=" + std::string(90000, 'x') + "; Path=/");
    flood.headers.emplace_back("Set-Cookie", "big2=" + std::string(90000, 'y') + "; Path=/");
    for (int i = 0; i < 2000; ++i)
        flood.headers.emplace_back("Set-Cookie", std::string("c").append(std::to_string(i)).append("=1; Path=/"));
    server.route("*", "/flood", flood);
    server.route("*", "/next", ScriptedServer::ok("next"));

    EXPECT_EQ(str(getText(url("flood")).text), "flood");
    // "/next" sets no cookies, so each round must send the same line from what the flood left.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(str(getText(url("next")).text), "next");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    std::string expected;
    // The two large cookies were refused for their size, so the newest 50 small ones remain: 50 x
    // 7 bytes and 49 separators of 2, or 448 bytes.
    for (int i = 1950; i < 2000; ++i)
        expected.append(expected.empty() ? "" : "; ").append("c").append(std::to_string(i)).append("=1");
    EXPECT_EQ(reqs[3].raw, expectedRequest("GET", "/next", expected));
}

} // namespace
} // namespace sorvane::test
