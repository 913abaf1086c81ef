#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/net/PercentEncoding.h"
#include "platform/net/URL.h"
#include "platform/net/URLComponents.h"
#include "platform/testing/Sandbox.h"

using ns::URL;

TEST(URL, ParsesEveryPart) {
  auto url = URL::URLWithString("https://us%65r:p%40ss@www.example.test:8443/a/b%20c/?q=1&r=%2F#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->password(), "p@ss");
  EXPECT_EQ(url->host(), "www.example.test");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b c");
  EXPECT_EQ(url->percentEncodedPath(), "/a/b%20c/");
  EXPECT_TRUE(url->hasDirectoryPath());
  EXPECT_EQ(url->query(), "q=1&r=%2F");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->lastPathComponent(), "b c");
  EXPECT_EQ(url->resourceSpecifier(), "//us%65r:p%40ss@www.example.test:8443/a/b%20c/?q=1&r=%2F#frag");
  EXPECT_EQ(url->absoluteString(), "https://us%65r:p%40ss@www.example.test:8443/a/b%20c/?q=1&r=%2F#frag");

  auto v6 = URL::URLWithString("http://[::1]:8080/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(v6->port(), 8080);

  auto bare = URL::URLWithString("http://example.test");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path(), "");
  EXPECT_FALSE(bare->port());
  EXPECT_FALSE(bare->query());
}

TEST(URL, ComposedTextReadsBackAsTheSameKindOfURL) {
  // Dot segments can leave a path beginning "//" in a URL without an authority.
  auto base = URL::URLWithString("https://www.example.test/a/b");
  auto url = URL::URLWithString_relativeToURL("ps:..//.//ys:../../ps:../fttli/y?ee:", base);
  ASSERT_TRUE(url);
  for (const auto& made : {url->standardizedURL(), url->absoluteURL()}) {
    ASSERT_TRUE(made);
    auto again = URL::URLWithString(made->absoluteString());
    ASSERT_TRUE(again) << made->absoluteString();
    EXPECT_FALSE(again->host()) << made->absoluteString();
  }
}

TEST(URL, RefusesMalformedText) {
  for (const char* bad :
       {"", "http://exa mple.test/", "http://example.test/%zz", "http://example.test/%4",
        "http://example.test:99999/", "http://example.test:12a/", "http://[::1/", "http://example.test/a[b]",
        "http://example.test/\xc3\xa9", "http://a/#x#y", "http://a/<script>", "http://a/\"q\"",
        "http://a:b:", "st://.s:t:", "http://a:b:80/"}) {
    EXPECT_FALSE(URL::URLWithString(bad)) << bad;
  }
}

TEST(URL, ResolvesRelativeReferencesAsRfc3986) {
  auto base = URL::URLWithString("http://a/b/c/d;p?q");
  struct Case {
    const char* ref;
    const char* expected;
  } cases[] = {
      {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},    {"/g", "http://a/g"},
      {"//g", "http://g"},          {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},  {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},  {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},   {".", "http://a/b/c/"},
      {"..", "http://a/b/"},        {"../g", "http://a/b/g"},
      {"../..", "http://a/"},       {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},      {"g.", "http://a/b/c/g."},
      {"./../g", "http://a/b/g"},   {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"}, {"https://other/x", "https://other/x"},
  };
  for (const auto& c : cases) {
    auto url = URL::URLWithString_relativeToURL(c.ref, base);
    ASSERT_TRUE(url) << c.ref;
    EXPECT_EQ(url->absoluteString(), c.expected) << c.ref;
    EXPECT_EQ(url->relativeString(), c.ref);
    EXPECT_EQ(url->baseURL(), base);
  }
  // Long hostile paths resolve in time proportional to their length (whole megabytes of them
  // used to take many minutes): climbing out of deep nesting, and a flood of "." segments.
  std::string climb, dots;
  for (int i = 0; i < 400000; ++i) climb += "seg/";
  for (int i = 0; i < 400000; ++i) climb += "../";
  for (int i = 0; i < 1000000; ++i) dots += "./";
  auto climbed = URL::URLWithString_relativeToURL(climb + "g", base);
  ASSERT_TRUE(climbed);
  EXPECT_EQ(climbed->absoluteString(), "http://a/b/c/g");
  auto dotted = URL::URLWithString_relativeToURL(dots + "x/" + dots + "../y", base);
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->absoluteString(), "http://a/b/c/y");
  EXPECT_EQ(URL::removeDotSegments("/" + climb + "../../z"), "/z");

  auto rel = URL::URLWithString_relativeToURL("x/y", base);
  EXPECT_EQ(rel->description(), "x/y -- http://a/b/c/d;p?q");
  EXPECT_EQ(rel->absoluteURL()->absoluteString(), "http://a/b/c/x/y");
  EXPECT_FALSE(rel->absoluteURL()->baseURL());
}

TEST(URL, FileURLsAndPathOperations) {
  namespace fs = std::filesystem;
  pltest::Sandbox sandbox;
  fs::path dir = sandbox.temporaryFolder("pelorin url test");
  fs::create_directories(dir / "sub");
  auto folder = URL::fileURLWithPath(dir.string());
  EXPECT_TRUE(folder->isFileURL());
  EXPECT_TRUE(folder->hasDirectoryPath()) << "an existing folder gets a trailing slash";
  EXPECT_NE(folder->absoluteString().find("%20"), std::string::npos);
  EXPECT_EQ(folder->path(), dir.string());
  EXPECT_TRUE(folder->URLByAppendingPathComponent("sub")->hasDirectoryPath());
  EXPECT_FALSE(folder->URLByAppendingPathComponent("file.txt")->hasDirectoryPath());

  auto file = URL::fileURLWithPath_isDirectory("/tmp/a b/c.tar.gz", false);
  EXPECT_EQ(file->absoluteString(), "file:///tmp/a%20b/c.tar.gz");
  EXPECT_EQ(file->pathExtension(), "gz");
  EXPECT_EQ(file->URLByDeletingPathExtension()->path(), "/tmp/a b/c.tar");
  EXPECT_EQ(file->URLByDeletingLastPathComponent()->absoluteString(), "file:///tmp/a%20b/");
  EXPECT_EQ(file->pathComponents(), (std::vector<std::string>{"/", "tmp", "a b", "c.tar.gz"}));
  EXPECT_EQ(URL::fileURLWithPath_isDirectory("/x", true)->absoluteString(), "file:///x/");

  auto web = URL::URLWithString("https://h/a/b?x=1");
  EXPECT_EQ(web->URLByAppendingPathComponent("c d/e")->absoluteString(), "https://h/a/b/c%20d/e?x=1");
  EXPECT_EQ(URL::URLWithString("https://h")->URLByAppendingPathComponent("v")->absoluteString(),
            "https://h/v");
  EXPECT_EQ(URL::URLWithString("http://h/a/./b/../c/")->standardizedURL()->absoluteString(), "http://h/a/c/");
}

TEST(URL, EqualityFollowsTextAndBase) {
  auto a = URL::URLWithString("http://h/x");
  auto b = URL::URLWithString("http://h/x");
  auto base = URL::URLWithString("http://h/");
  auto c = URL::URLWithString_relativeToURL("x", base);
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(c.get())) << "same target, different text and base";
}

TEST(PercentEncoding, CharacterSetsAndLegacyEscaping) {
  using namespace ns;
  std::string text = "a b&c=d/e?f#g+h\xc3\xa9%";
  EXPECT_EQ(stringByAddingPercentEncodingWithAllowedCharacters(
                text, URLCharacterSet::URLQueryAllowedCharacterSet()),
            "a%20b&c=d/e?f%23g+h%C3%A9%25");
  EXPECT_EQ(stringByAddingPercentEncodingWithAllowedCharacters(
                text, URLCharacterSet::URLQueryAllowedCharacterSet().removing("&=+/?")),
            "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%C3%A9%25");
  EXPECT_EQ(stringByAddingPercentEncodingWithAllowedCharacters("a/b;c",
                                                               URLCharacterSet::URLPathAllowedCharacterSet()),
            "a/b%3Bc");
  EXPECT_EQ(stringByAddingPercentEscapesUsingEncoding(text), "a%20b&c=d/e?f#g+h%C3%A9%25");
  EXPECT_EQ(stringByAddingPercentEscapesUsingEncoding("a<b>\"{|}", "", ""), "a%3Cb%3E%22%7B%7C%7D");
  EXPECT_EQ(stringByAddingPercentEscapesUsingEncoding("!*'();:@&=+$,/?%#[] ", "!*'();:@&=+$,/?%#[]"),
            "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20");

  EXPECT_EQ(stringByRemovingPercentEncoding("a%20b%C3%A9+"), "a b\xc3\xa9+");
  EXPECT_FALSE(stringByRemovingPercentEncoding("%zz"));
  EXPECT_FALSE(stringByRemovingPercentEncoding("abc%2"));
  EXPECT_FALSE(stringByRemovingPercentEncoding("%FF")) << "not UTF-8";
  EXPECT_EQ(percentDecodeBytes("%FF"), std::string("\xff"));
}

TEST(URLComponents, BuildsAndTakesApartQueries) {
  ns::URLComponents c;
  c.setScheme("https");
  c.setHost("www.example.test");
  c.setPath("/a b/\xc3\xa9");
  c.setQueryItems(std::vector<ns::URLQueryItem>{{"q", "x&y=z+1"}, {"flag", std::nullopt}, {"sp ace", ""}});
  c.setFragment("top part");
  EXPECT_EQ(c.string(), "https://www.example.test/a%20b/%C3%A9?q=x%26y%3Dz%2B1&flag&sp%20ace=#top%20part");
  auto url = c.URL();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/a b/\xc3\xa9");

  auto back = ns::URLComponents::componentsWithURL_resolvingAgainstBaseURL(url, true);
  ASSERT_TRUE(back);
  auto items = back->queryItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0], (ns::URLQueryItem{"q", "x&y=z+1"}));
  EXPECT_EQ((*items)[1], (ns::URLQueryItem{"flag", std::nullopt}));
  EXPECT_EQ((*items)[2], (ns::URLQueryItem{"sp ace", ""}));
  EXPECT_EQ(back->fragment(), "top part");

  ns::URLComponents bad;
  bad.setHost("h");
  bad.setPercentEncodedPath("relative");
  EXPECT_FALSE(bad.URL()) << "a path after a host must start with /";
  EXPECT_FALSE(ns::URLComponents::componentsWithString("http://a b"));

  ns::URLComponents v6;
  v6.setScheme("http");
  v6.setHost("::1");
  v6.setPort(8080);
  EXPECT_EQ(v6.string(), "http://[::1]:8080");
  EXPECT_EQ(v6.host(), "::1");
}
