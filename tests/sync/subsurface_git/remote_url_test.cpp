// The records' key of an origin URL, and URLs with their user information
// taken out of texts: one key for the forms git reaches one repository by,
// stable under a second pass, and never a part of a password in a key or a
// text, whatever characters the password holds.
#include "sync/subsurface_git/remote_url.h"
#include "util/url_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kb::subsurface {
namespace {

struct UrlCase {
    const char* url;
    const char* key;
    bool readable;
};

// Forms of one repository share a key; a URL git cannot read is keyed by
// nothing (the key is still computed, and holds no password).
const UrlCase kUrls[] = {
    {"https://cloud.example.com/git/diver@example.com", "https://cloud.example.com/git/diver@example.com", true},
    {"HTTPS://Cloud.Example.COM:443/git/Diver@Example.com.git/", "https://cloud.example.com/git/Diver@Example.com",
     true},
    {"https://cloud.example.com/git/diver%40example.com", "https://cloud.example.com/git/diver@example.com", true},
    {"https://cloud.example.com//git//diver@example.com", "https://cloud.example.com/git/diver@example.com", true},
    {"https://Diver@Example.com:pw@cloud.example.com/git/diver@example.com",
     "https://cloud.example.com/git/diver@example.com", true},
    {"https://cloud.example.com/git/x?access_token=abc#readme", "https://cloud.example.com/git/x", true},
    {"https://diver%40example.com:s3cret@cloud.example.com/git/x", "https://cloud.example.com/git/x", true},
    {"https://user:p@ss@cloud.example.com:8443/git/x.git", "https://cloud.example.com:8443/git/x", true},
    {"http://host:80/repo/", "http://host/repo", true},
    {"http://host:8080/repo", "http://host:8080/repo", true},
    {"https://host:80/repo", "https://host:80/repo", true},
    {"https://[::1]:443/git/x", "https://[::1]/git/x", true},
    {"https://[::1]:8443/git/x", "https://[::1]:8443/git/x", true},
    {"https://host", "https://host", true},
    {"ssh://git@Host.example:22/srv/repo.git", "ssh://host.example/srv/repo", true},
    {"ssh://git@host:2222/srv/repo", "ssh://host:2222/srv/repo", true},
    {"git+ssh://git@host/srv/repo", "ssh://host/srv/repo", true},
    {"git@GitHub.example:Diver/Log.git", "ssh://github.example/~/Diver/Log", true},
    {"ssh://git@github.example/~/Diver/Log", "ssh://github.example/~/Diver/Log", true},
    {"git@host:/srv/repo", "ssh://host/srv/repo", true},
    {"git@host://srv/repo", "ssh://host/srv/repo", true},
    {"/srv/git/Log.git/", "/srv/git/Log", true},
    {"/x/repo.git/.git", "/x/repo", true},
    {"C:/Repos/Log.git", "C:/Repos/Log", true},
    {"https://host::/git/x", "https://host/git/x", false},
    {"https://u:Zq7sec/retWord@host/git/x", "https://host/git/x", false},
    {"https://u:Zq7sec#retWord@host/git/x", "https://host/git/x", false},
    {"https://u:Zq7sec?retWord@host/git/x", "https://host/git/x", false},
    {"https://u:Zq7sec retWord@host/git/x", "https://host/git/x", false},
    {"https://u:Zq7secretWord@host/git/my log", "https://host/git/my log", false},
};

TEST(RemoteUrl, FormsOfOneRepositoryShareAKeyAndAnUnreadableUrlKeysNothing)
{
    for (const UrlCase& c : kUrls) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(normalisedRemoteUrl(c.url), c.key);
        EXPECT_EQ(isReadableRemoteUrl(c.url), c.readable);
    }
    // A password of digits up to a raw "/" would read as a port.
    EXPECT_FALSE(isReadableRemoteUrl("https://u:12/Zq7secretWord@host/git/x"));
    EXPECT_TRUE(isReadableRemoteUrl("https://host:8443/git/diver@example.com"));
}

/// The table's URLs and, for each part a URL is made of, variants of it:
/// every scheme, user information with each character that breaks a URL,
/// ports, paths with ".git", doubled slashes, escapes, queries, fragments,
/// and the scp form.
std::vector<std::string> urlVariants()
{
    std::vector<std::string> urls;
    for (const UrlCase& c : kUrls)
        urls.emplace_back(c.url);
    const char* schemes[] = {"https://", "HTTP://", "ssh://", "git+ssh://", "file://"};
    const char* users[] = {"", "u@", "u:pw@", "d@e.com:p/w@", "u:p#w@", "u:p?w@", "u:p w@", "u:p@w@", "u::@"};
    const char* hosts[] = {"Host.example", "host:443", "host:", "host::", "[::1]", "[::1]:22", "h"};
    const char* paths[] = {"",         "/",      "/x.git",  "/x.git/.git/", "//x//y/", "/a%40b%2fc%2Fd",
                           "/x?t=1#f", "/x#f?g", "/x/.git", "/%2540",       "/a b",    "/~u/x"};
    for (const char* scheme : schemes)
        for (const char* user : users)
            for (const char* host : hosts)
                for (const char* path : paths)
                    urls.push_back(std::string(scheme) + user + host + path);
    for (const char* user : users)
        for (const char* path : {"x", "/x.git/", "//x", "~/x.git", "a:b"})
            urls.push_back(std::string(user) + "Host.example:" + path);
    return urls;
}

TEST(RemoteUrl, TheKeyOfAKeyIsTheKey)
{
    for (const std::string& url : urlVariants()) {
        SCOPED_TRACE(url);
        const std::string once = normalisedRemoteUrl(url);
        EXPECT_EQ(normalisedRemoteUrl(once), once);
    }
}

// Whatever a password holds, no part of it stays in a text that names the
// URL, nor in the key; the rest of the text stays as it was.
TEST(RemoteUrl, NoPartOfAPasswordStaysInATextOrAKey)
{
    const char* passwords[] = {"Zq7sec/retWord", "Zq7sec#retWord", "Zq7sec?retWord", "Zq7sec retWord",
                               "Zq7sec@retWord", "Zq7sec:retWord", "Zq7sec%retWord", "12/Zq7secretWord"};
    const char* forms[] = {"https://diver:%1@127.0.0.1:8443/git/diver@example.com",
                           "https://diver@example.com:%1@host/git/diver@example.com", "https://:%1@host/git/x",
                           "https://diver:%1@host::/git/x", "http://diver:%1@host/my log"};
    for (const char* password : passwords) {
        for (const char* form : forms) {
            std::string url = form;
            url.replace(url.find("%1"), 2, password);
            SCOPED_TRACE(url);
            for (const std::string& text :
                 {util::withoutUrlCredentials("fetch failed: malformed URL '" + url + "'"),
                  util::withoutUrlCredentials("unsupported URL protocol " + url + "\nnext line"),
                  normalisedRemoteUrl(url)}) {
                EXPECT_EQ(text.find("Zq7sec"), std::string::npos) << text;
                EXPECT_EQ(text.find("retWord"), std::string::npos) << text;
            }
        }
    }
    EXPECT_EQ(util::withoutUrlCredentials("push to https://u:pw@host:8443/git/d@e.com refused: 403"),
              "push to https://host:8443/git/d@e.com refused: 403");
    EXPECT_EQ(util::withoutUrlCredentials("https://cloud.example.com/git/diver@example.com: no answer"),
              "https://cloud.example.com/git/diver@example.com: no answer");
    EXPECT_EQ(util::withoutUrlCredentials("no URL here: a@b, c://"), "no URL here: a@b, c://");
}

} // namespace
} // namespace kb::subsurface
