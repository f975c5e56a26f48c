// The maker's server origin and web page: the host the update question names, the page the
// about box links, and that the report upload and the update service read the same origin.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/Product.h"
#include "reports/ErrorReports.h"
#include "update/UpdateService.h"

namespace lumora {
namespace {

TEST(Product, HostAndWebPageOfAnOrigin) {
    const struct {
        const char* origin;
        const char* host;
        const char* page;
    } cases[] = {
        {"https://Updates.Example:8443", "updates.example", "https://Updates.Example:8443/lumora"},
        {"https://lumora.example/", "lumora.example", "https://lumora.example/lumora"},
        {"https://[::1]:9000", "::1", "https://[::1]:9000/lumora"},
        {"", "", ""},
        {"not an address", "", ""},
        {"ftp://files.example", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.host, Product::ServerHost(c.origin)) << c.origin;
        EXPECT_EQ(c.page, Product::WebAddress(c.origin)) << c.origin;
    }
    EXPECT_EQ("lumora.example/lumora", Product::WithoutScheme("https://lumora.example/lumora"));
    EXPECT_EQ("lumora.example", Product::WithoutScheme("lumora.example"));
}

TEST(Product, OneOriginForReportsAndUpdates) {
    const std::string& server = Product::Server();
    EXPECT_TRUE(server.empty() || server.back() != '/');
    EXPECT_EQ(server, ErrorReports::Server());
    const char* env = std::getenv("LUMORA_UPDATE_SERVER");
    if (env == nullptr || *env == '\0') EXPECT_EQ(server, UpdateService::DefaultServer());
    EXPECT_EQ(Product::HasServer(), !server.empty());
}

}  // namespace
}  // namespace lumora
