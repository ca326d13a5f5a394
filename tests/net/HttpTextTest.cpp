// The character set of a text GET and the decoding of its body.
#include "HttpFixture.h"

#include "net/HttpText.h"

namespace sorvane::test {
namespace {

// "日本語" and "サンプル集" in Shift_JIS and EUC-JP.
const std::string SjisNihongo = "\x93\xFA\x96\x7B\x8C\xEA";
const std::string SjisSample = "\x83\x54\x83\x93\x83\x76\x83\x8B\x8F\x57";
const std::string EucNihongo = "\xC6\xFC\xCB\xDC\xB8\xEC";
// The expected texts are spelled as UTF-8 bytes in escapes, so they stay the same whatever source
// character set the compiler assumes.
const QString Nihongo = QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
const QString Sample = QString::fromUtf8("\xE3\x82\xB5\xE3\x83\xB3\xE3\x83\x97\xE3\x83\xAB\xE9\x9B\x86");

const std::string MetaHttpEquiv = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">";

// Joins raw bytes without converting them. The markup is plain ASCII, so title and text can be in
// any charset under test. headExtra comes before the title, which lets a meta element declare the
// charset ahead of the first non-ASCII byte.
std::string page(const std::string& headExtra, const std::string& title, const std::string& text)
{
    return "<html><head>" + headExtra + "<title>" + title + "</title></head><body><p>" + text + "</p></body></html>";
}

// The same frame as page(), but as decoded text. The two must be changed together: decoding is
// expected to keep the markup, the meta element included, character for character.
QString pageText(const QString& headExtra, const QString& title, const QString& text)
{
    return "<html><head>" + headExtra + "<title>" + title + "</title></head><body><p>" + text + "</p></body></html>";
}

// Pins how the charset name is found: for HTML a meta element in the head, then the charset
// parameter of the Content-Type, then a default that depends on the media type.
TEST(HttpTextCharset, ChoiceOrder)
{
    struct Case {
        const char* contentType;
        std::string body;
        const char* charset;
    };
    // One page shows the order. With the Shift_JIS meta and a UTF-8 header the result is
    // Shift_JIS, without the meta it is UTF-8, and without either it is ISO-8859-1. An expected ""
    // means that no charset is chosen, as for application/xml or a missing type. Names come back
    // as they were declared, so x-sjis is not turned into Shift_JIS.
    const Case cases[] = {
        {"text/html", page(MetaHttpEquiv, "t", "x"), "Shift_JIS"},
        {"text/html", page("<meta charset=\"EUC-JP\">", "t", "x"), "EUC-JP"},
        {"text/html", page("<meta charset=EUC-JP />", "t", "x"), "EUC-JP"},
        {"TEXT/HTML", page("<META HTTP-EQUIV=Content-Type CONTENT='text/html;charset=x-sjis'>", "t", "x"), "x-sjis"},
        {"text/html", page("<meta content=\"text/html; charset = Shift_JIS\" http-equiv=\"content-type\">", "t", "x"),
         "Shift_JIS"},
        {"text/html; charset=UTF-8", page(MetaHttpEquiv, "t", "x"), "Shift_JIS"}, // the meta element comes first
        {"text/html; charset=UTF-8", page("", "t", "x"), "UTF-8"},
        {"text/html; charset=\"EUC-JP\"", page("", "t", "x"), "EUC-JP"},
        {"text/html", page("", "t", "x"), "ISO-8859-1"},
        {"text/html", page("<!-- <meta charset=\"Shift_JIS\"> -->", "t", "x"), "ISO-8859-1"},
        {"text/html", page("", "t", "<meta charset=\"Shift_JIS\">"), "ISO-8859-1"}, // in the body
        {"text/html", page("<meta http-equiv=\"refresh\" content=\"0; charset=Shift_JIS\">", "t", "x"), "ISO-8859-1"},
        {"text/html", page("<meta name=\"x\" content=\"a > b\"><meta charset=\"EUC-JP\">", "t", "x"), "EUC-JP"},
        {"text/plain", page(MetaHttpEquiv, "t", "x"), "ISO-8859-1"}, // only HTML declares in meta
        {"text/plain; charset=Shift_JIS", "x", "Shift_JIS"},
        {"text/css", "x", "ISO-8859-1"},
        {"text/xml", "<a/>", "us-ascii"},
        {"text/xml-external-parsed-entity", "<a/>", "us-ascii"},
        {"text/xml; charset=EUC-JP", "<a/>", "EUC-JP"},
        {"application/xml", "<a/>", ""},
        {"application/octet-stream", page(MetaHttpEquiv, "t", "x"), ""},
        {"", "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contentType) + " | " + c.body);
        // Converting the result to std::string makes EXPECT_EQ compare contents with the const
        // char* and print both readably.
        EXPECT_EQ(HttpText::chosenCharset(QByteArray::fromStdString(c.body), c.contentType).toStdString(),
                  c.charset);
    }
}

TEST(HttpTextCharset, Decoding)
{
    // Latin-1 maps each byte to the character with the same code, so the six bytes become six
    // characters. This is the text expected wherever no usable charset is found.
    const QString latin1Nihongo = QString::fromLatin1(QByteArray::fromStdString(SjisNihongo));
    struct Case {
        const char* name;
        const char* contentType;
        std::string body;
        QString text;
    };
    // An unknown charset name and a type without a charset both end in Latin-1, which loses no
    // byte. us-ascii does lose one: 0xE9 lies above 0x7F and becomes U+FFFD. That literal is split
    // before "b" because a hex escape would otherwise take the b as another digit. The last body
    // gives its length, 4, because its leading zero byte would end a C string.
    const Case cases[] = {
        {"meta Shift_JIS", "text/html", page(MetaHttpEquiv, SjisSample, SjisNihongo),
         pageText(QString::fromStdString(MetaHttpEquiv), Sample, Nihongo)},
        {"no meta: ISO-8859-1", "text/html", page("", "t", SjisNihongo), pageText("", "t", latin1Nihongo)},
        {"header EUC-JP", "text/html; charset=EUC-JP", EucNihongo, Nihongo},
        {"header UTF-8", "text/plain; charset=utf-8", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", Nihongo},
        {"unknown name", "text/plain; charset=x-no-such-charset", SjisNihongo, latin1Nihongo},
        {"not text", "application/octet-stream", SjisNihongo, latin1Nihongo},
        {"xml: us-ascii", "text/xml", "a\xE9" "b", QStringLiteral("a\uFFFDb")},
        {"all bytes", "", std::string("\x00\x7F\x80\xFF", 4), QString::fromLatin1(QByteArray("\x00\x7F\x80\xFF", 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HttpText::decode(QByteArray::fromStdString(c.body), c.contentType), c.text);
    }
}

// Adds nothing to the fixture. TEST_F takes the suite name from a class, and this one gives these
// tests their own.
class HttpTextTest : public HttpFixture {};

// Takes the charset choice through the real client: the server sends the bytes, getText() fetches
// them, and the text must come out decoded.
TEST_F(HttpTextTest, PagesDecodeByTheirDeclaredCharset)
{
    const QString latin1Nihongo = QString::fromLatin1(QByteArray::fromStdString(SjisNihongo));
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        QString text;
    };
    const Case cases[] = {
        {"Shift_JIS meta, text/html without charset", "text/html", page(MetaHttpEquiv, SjisSample, SjisNihongo),
         pageText(QString::fromStdString(MetaHttpEquiv), Sample, Nihongo)},
        {"same page without the meta element", "text/html", page("", SjisSample, SjisNihongo),
         pageText("", QString::fromLatin1(QByteArray::fromStdString(SjisSample)), latin1Nihongo)},
        {"charset in Content-Type", "text/html; charset=Shift_JIS", page("", SjisSample, SjisNihongo),
         pageText("", Sample, Nihongo)},
        {"meta wins over Content-Type", "text/html; charset=ISO-8859-1", page(MetaHttpEquiv, "t", SjisNihongo),
         pageText(QString::fromStdString(MetaHttpEquiv), "t", Nihongo)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer::Answer served = ScriptedServer::ok(c.body, c.contentType);
        served.mode = ScriptedServer::BodyMode::Chunked;
        // In the first case the meta element is 71 bytes long and so spans at least 11 blocks. The
        // title starts at offset 90, the last byte of a block, which cuts its first two-byte
        // character in half. Decoding block by block would garble it, so the charset has to be
        // applied to the joined body.
        served.blockSize = 7; // the meta element arrives split over blocks
        server.route("GET", "/page.html", served);
        const HttpAnswer answer = getText(url("page.html"));
        EXPECT_TRUE(answer.ok()) << answer.reason().toStdString();
        EXPECT_EQ(answer.text, c.text);
        // The declared charset affects only the text. In the last case the page is read as
        // Shift_JIS while contentType still says ISO-8859-1.
        EXPECT_EQ(str(answer.contentType), c.contentType);
    }
}

} // namespace
} // namespace sorvane::test
