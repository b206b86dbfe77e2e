// The page reader's host side: which addresses are read, the stub, the size trim, and how the
// script's answer or failure becomes the record.
#include "side/page_reader.h"

#include "build_settings.h"
#include "main/shared/address_rules.h"

#include <gtest/gtest.h>

namespace quillmont::side {
namespace {

TEST(PageReader, AddressDecidesBeforeAnythingRuns)
{
    struct Case {
        std::string address;
        std::optional<std::string> reason;
    };
    Case const cases[] = {
        { "https://acme.com.au/contact", std::nullopt },
        { "http://acme.com/", std::nullopt },
        { "https://acme.com/files/Brochure.PDF", "document" },
        { "https://acme.com/files/brochure.pdf?download=1", "document" },
        { "https://acme.com/pdf/overview", std::nullopt },
        { "https://acme.com/brochure.pdf.html", std::nullopt },
        { "file:///home/jane/page.html", "unavailable" },
        { "file:///home/jane/report.pdf", "unavailable" },
        // The program's own pages are never read, over either scheme.
        { internal_origin() + "/bar.html", "unavailable" },
        { "https://" + std::string(build::kInternalHost) + "/index.html", "unavailable" },
        { "https://" + std::string(build::kInternalHost) + "/brochure.pdf", "unavailable" },
        { "about:blank", "unavailable" },
        { "data:text/html,hello", "unavailable" },
        { "not an address", "unavailable" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(stub_reason_for(c.address), c.reason);
    }
}

TEST(PageReader, StubHasEveryFieldEmpty)
{
    auto const stub = page_stub("document");
    EXPECT_EQ(stub, nlohmann::json::parse(R"({"url":"","title":"","host":"","site_name":"","emails":[],"phones":[],
        "people":[],"organisation":null,"selection":"","text_excerpt":"","heading":"","access":"document"})"));
    EXPECT_FALSE(stub.contains("listing"));
}

TEST(PageReader, AnswerThatIsNotAnObjectGivesTheStub)
{
    for (auto const& answer : { nlohmann::json(nullptr), nlohmann::json("record"), nlohmann::json::array(), nlohmann::json(3) })
        EXPECT_EQ(record_from_answer(answer), page_stub("unavailable")) << answer.dump();
}

nlohmann::json answer_of_size(std::size_t excerpt, bool listing)
{
    nlohmann::json answer = page_stub("x");
    answer.erase("access");
    answer["url"] = "https://acme.com.au/";
    answer["emails"] = { "jane@acme.com.au" };
    answer["people"] = { { { "name", "Jane Citizen" }, { "job_title", "" }, { "organisation", "" }, { "email", "" }, { "phone", "" } } };
    answer["text_excerpt"] = std::string(excerpt, 'x');
    if (listing)
        answer["listing"] = { { "count", 24 }, { "items", { { { "name", "Bob's Plumbing" } } } } };
    return answer;
}

TEST(PageReader, RecordAboveTheLimitLosesItsBulkOnly)
{
    auto const small = record_from_answer(answer_of_size(100, true));
    EXPECT_EQ(small["access"], "read");
    EXPECT_EQ(small["text_excerpt"].get<std::string>().size(), 100u);
    EXPECT_EQ(small["people"].size(), 1u);
    EXPECT_EQ(small["listing"]["items"].size(), 1u);

    // The boundary is the compact JSON's length: find the excerpt that lands exactly on it.
    auto probe = record_from_answer(answer_of_size(0, false));
    auto const overhead = probe.dump().size();
    auto const at_limit = record_from_answer(answer_of_size(kRecordBytes - overhead, false));
    EXPECT_EQ(at_limit.dump().size(), kRecordBytes);
    EXPECT_EQ(at_limit["people"].size(), 1u);

    auto const above = record_from_answer(answer_of_size(kRecordBytes - overhead + 1, true));
    EXPECT_EQ(above["text_excerpt"], "");
    EXPECT_EQ(above["people"], nlohmann::json::array());
    EXPECT_EQ(above["listing"]["items"], nlohmann::json::array());
    EXPECT_EQ(above["listing"]["count"], 24);
    EXPECT_EQ(above["emails"], nlohmann::json({ "jane@acme.com.au" }));
    EXPECT_EQ(above["url"], "https://acme.com.au/");
    EXPECT_EQ(above["access"], "read");
}

TEST(PageReader, ReadsOnlyWhatTheAddressAllowsAndStubsEveryFailure)
{
    int runs = 0;
    std::string world;
    std::chrono::milliseconds limit {};
    std::optional<std::string> address = "https://acme.com.au/";
    std::expected<nlohmann::json, std::string> answer = nlohmann::json { { "url", "https://acme.com.au/" } };
    ReaderPort const port {
        [&] { return address; },
        [&](std::string_view w, std::string const& script, std::chrono::milliseconds l) {
            ++runs;
            world = w;
            limit = l;
            EXPECT_TRUE(script.ends_with("\n;(globalThis.__qmReadPage ? globalThis.__qmReadPage() : null)"));
            EXPECT_NE(script.find("__qmReadPage"), std::string::npos);
            return answer;
        },
    };
    auto const read = read_page(port);
    EXPECT_EQ(read["access"], "read");
    EXPECT_EQ(world, "quillmont-reader");
    EXPECT_EQ(limit, std::chrono::seconds(3));

    answer = std::unexpected("Runtime.evaluate took too long.");
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    answer = nlohmann::json(nullptr);
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    EXPECT_EQ(runs, 3);

    address = "https://acme.com.au/menu.pdf";
    EXPECT_EQ(read_page(port), page_stub("document"));
    address = internal_origin() + "/index.html";
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    address = std::nullopt;
    EXPECT_EQ(read_page(port), page_stub("unavailable"));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(read_page(ReaderPort {}), page_stub("unavailable"));
}

}  // namespace
}  // namespace quillmont::side
