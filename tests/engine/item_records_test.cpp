#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/records/connection.hpp"
#include "engine/records/dl_model.hpp"
#include "engine/records/notebook.hpp"
#include "engine/records/sharing.hpp"

namespace rec = tolvane::map::records;
using namespace tolvane::engine;

namespace {

template <typename T>
std::expected<T, std::string> read_whole(std::string_view text, const std::function<T(rec::Reader&)>& read) {
  T v;
  if (auto e = rec::read_document(text, [&](rec::Reader& r) { v = read(r); })) return std::unexpected(*e);
  return v;
}

std::expected<Notebook, std::string> notebook(std::string_view t) { return read_whole<Notebook>(t, records::read_notebook); }

std::string written(const Notebook& n) {
  std::string out;
  records::write_notebook(n, out);
  return out;
}

}  // namespace

TEST(NotebookRecords, RoundTripKeepsJupyterDataSortedAndShared) {
  auto n = notebook(R"({"name":"Étude","cells":[
      {"kind":"markdown","source":"# Titre","jupyter":{"metadata":{"z":1,"a":[1,2.5,"x"]},"cell_type":"markdown"}},
      {"kind":{"code":null},"source":"layer.addData {\"path\":\"a.csv\"}","output":"","error":true},
      ["code","map.zoomFull {}"]],
    "jupyter":{"nbformat_minor":5,"metadata":{"kernelspec":{"name":"tolvane"}}}})");
  ASSERT_TRUE(n) << n.error();
  ASSERT_EQ(n->cells.size(), 3u);
  EXPECT_EQ(n->cells[0].kind, CellKind::Markdown);
  EXPECT_EQ(n->cells[1].output, std::optional<std::string>(""));
  EXPECT_FALSE(n->cells[2].output);
  EXPECT_FALSE(n->cells[2].error);
  const std::string first = written(*n);
  EXPECT_EQ(first,
            R"({"name":"Étude","cells":[{"kind":"markdown","source":"# Titre","error":false,)"
            R"("jupyter":{"cell_type":"markdown","metadata":{"a":[1,2.5,"x"],"z":1}}},)"
            R"({"kind":"code","source":"layer.addData {\"path\":\"a.csv\"}","output":"","error":true},)"
            R"({"kind":"code","source":"map.zoomFull {}","error":false}],)"
            R"("jupyter":{"metadata":{"kernelspec":{"name":"tolvane"}},"nbformat_minor":5}})");
  EXPECT_EQ(written(*notebook(first)), first);
  Notebook copy = *n;
  EXPECT_EQ(copy.jupyter.get(), n->jupyter.get());
  auto j = records::notebook_json(*n);
  EXPECT_EQ(j["cells"][1].dump(), R"({"error":true,"kind":"code","output":"","source":"layer.addData {\"path\":\"a.csv\"}"})");
}

TEST(NotebookRecords, DefaultsErrorsAndLimits) {
  for (const char* t : {"{}", "[]"}) {
    auto n = notebook(t);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->name.empty() && n->cells.empty() && !n->jupyter);
  }
  EXPECT_EQ(written(*notebook(R"({"jupyter":5})")), R"({"name":"","cells":[],"jupyter":5})");
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"cells":[{"source":"x"}]})", "missing field `kind` at line 1 column 24"},
      {R"({"cells":[["code"]]})", "invalid length 1, expected struct Cell with 5 elements at line 1 column 18"},
      {R"({"cells":[{"kind":"Markdown","source":""}]})", "unknown variant `Markdown`, expected `markdown` or `code` at line 1 column 19"},
      {R"({"cells":[{"kind":"code","source":"","error":null}]})", "invalid type: null, expected a boolean at line 1 column 46"},
      {R"({"cells":[],"cells":[]})", "duplicate field `cells` at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto n = notebook(c.text);
    ASSERT_FALSE(n) << c.text;
    EXPECT_EQ(n.error(), c.error);
  }
  Notebook big;
  big.name.assign(199, 'n');
  big.name.append("éé");
  big.cells.resize(1500, Cell{CellKind::Code, std::string(250000, 's'), std::string(30000, 'o')});
  big.clamp_sizes();
  EXPECT_EQ(big.name.size(), 201u);
  EXPECT_EQ(big.name.substr(199), "é");
  EXPECT_EQ(big.cells.size(), 1000u);
  EXPECT_EQ(big.cells[0].source.size(), 200000u);
  EXPECT_EQ(big.cells[999].output->size(), 20000u);
}

// A notebook document already parsed, as the notebook commands hold it.
TEST(NotebookRecords, ReadFromAParsedDocument) {
  auto doc = nlohmann::json::parse(R"({"cells":[{"kind":{"markdown":null},"source":"## Höhen","jupyter":null,
      "tags":["ignored"]},["code","layer.addData {}",null,true,{"id":"c2"}]],"name":"Alpes"})");
  auto n = records::notebook_from_json(doc);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->name, "Alpes");
  ASSERT_EQ(n->cells.size(), 2u);
  EXPECT_EQ(n->cells[0].kind, CellKind::Markdown);
  EXPECT_FALSE(n->cells[0].jupyter);
  EXPECT_FALSE(n->cells[0].error);
  EXPECT_TRUE(n->cells[1].error);
  ASSERT_TRUE(n->cells[1].jupyter);
  EXPECT_EQ(*n->cells[1].jupyter, (nlohmann::json{{"id", "c2"}}));
  auto empty = records::notebook_from_json(nlohmann::json::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->name.empty() && empty->cells.empty());
  const std::pair<nlohmann::json, const char*> failures[] = {
      {nlohmann::json::parse(R"({"cells":{"kind":"code"}})"), "invalid type: map, expected a sequence"},
      {nlohmann::json::parse(R"({"cells":[{"kind":"code","source":"a"},{"kind":"code","source":"b","error":null},
          {"kind":"code"}]})"),
       "invalid type: null, expected a boolean"},
      {nlohmann::json::parse(R"({"cells":[{"kind":{"code":true},"source":""}]})"),
       "invalid type: boolean `true`, expected unit variant"},
      {nlohmann::json::parse(R"({"cells":[{"kind":{"code":null,"markdown":null},"source":""}]})"), "expected value"},
      {nlohmann::json("notes"), "invalid type: string \"notes\", expected struct Notebook"},
  };
  for (const auto& [doc2, want] : failures) {
    auto r = records::notebook_from_json(doc2);
    ASSERT_FALSE(r) << doc2.dump();
    EXPECT_EQ(r.error(), want) << doc2.dump();
  }
}

TEST(SharingRecords, RoundTripsAndErrors) {
  SharedItem s{7, "webMap", "Carte web", "Carte", "C:\\partage\\carte.html", 1.7e9 + 0.25, 1.7e9 + 60.25, 0};
  DataStore d{"Dépôt", "D:\\données\\partage"};
  Workspace w{"Ortho Mapping", "ortho", {"img1", "img2"}, std::nullopt, "first"};
  Workspace w2{"Reality", "reality", {"dem"}, 0.0001, "mean"};
  std::string out;
  records::write_shared_item(s, out);
  EXPECT_EQ(out, R"({"id":7,"kind":"webMap","name":"Carte web","source":"Carte","path":"C:\\partage\\carte.html",)"
                 R"("created":1700000000.25,"updated":1700000060.25,"bytes":0})");
  auto s2 = read_whole<SharedItem>(out, records::read_shared_item);
  ASSERT_TRUE(s2);
  EXPECT_FALSE(s2->in_session);
  std::string again;
  records::write_shared_item(*s2, again);
  EXPECT_EQ(again, out);
  EXPECT_EQ(records::shared_item_json(s).dump().substr(0, 20), R"({"bytes":0,"created")");

  for (const auto& ws : {w, w2}) {
    std::string a, b;
    records::write_workspace(ws, a);
    auto back = read_whole<Workspace>(a, records::read_workspace);
    ASSERT_TRUE(back) << a;
    records::write_workspace(*back, b);
    EXPECT_EQ(a, b);
  }
  out.clear();
  records::write_workspace(w, out);
  EXPECT_EQ(out, R"({"name":"Ortho Mapping","kind":"ortho","images":["img1","img2"],"cell_size":null,"method":"first"})");
  auto w3 = read_whole<Workspace>(R"(["W","ortho",[]])", records::read_workspace);
  ASSERT_TRUE(w3);
  EXPECT_EQ(w3->method, "first");
  out.clear();
  records::write_data_store(d, out);
  auto d2 = read_whole<DataStore>(out, records::read_data_store);
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->path, d.path);
  EXPECT_FALSE(d2->in_session);

  struct Case {
    std::function<std::optional<std::string>()> read;
    const char* error;
  };
  auto shared_error = [](const char* t) {
    return [t]() -> std::optional<std::string> {
      auto r = read_whole<SharedItem>(t, records::read_shared_item);
      return r ? std::nullopt : std::optional(r.error());
    };
  };
  const Case cases[] = {
      {shared_error(R"({"id":1,"kind":"k","name":"n","source":"s","path":"p","created":0,"bytes":0})"),
       "missing field `updated` at line 1 column 76"},
      {shared_error(R"({"id":1.5})"), "invalid type: floating point `1.5`, expected u32 at line 1 column 7"},
      {shared_error(R"([1,"k","n","s","p",0,0,-1])"), "invalid value: integer `-1`, expected usize at line 1 column 24"},
      {shared_error(R"([1,"k","n"])"), "invalid length 3, expected struct SharedItem with 8 elements at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), std::optional<std::string>(c.error));
}

TEST(SharingRecords, LocatorFiles) {
  auto l = records::locator_from_text(
      " {\"version\":1,\"name\":\"Villes\",\"fields\":[\"nom\"],\"entries\":[[\"Montréal\",-73.5673,45.5017]]}\n");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(std::get<0>(l->entries[0]), "Montréal");
  EXPECT_EQ(std::get<2>(l->entries[0]), 45.5017);
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":"n","fields":[],"entries":[["a",1]]})", "invalid length 2, expected a tuple of size 3 at line 1 column 36"},
      {R"({"name":"n","fields":[],"entries":[[5,1,2]]})", "invalid type: integer `5`, expected a string at line 1 column 37"},
      {R"({"name":"n","fields":[]})", "missing field `entries` at line 1 column 24"},
      {R"({"name":"n","fields":[],"entries":[]} [])", "trailing characters at line 1 column 39"},
  };
  for (const auto& c : cases) {
    auto r = records::locator_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}


TEST(DlModelRecords, PackageTextRoundTripAndCheck) {
  DlModel m;
  m.name = "Couverture du sol";
  m.model.bands = {0, 2};
  m.model.mean = {120.5f, 0.1f};
  m.model.std = {30, 0.05f};
  m.model.layers = {{2, 3, {1, -1, 0.5f, 0.25f, 2, -0.125f}, {0, 0.1f, -0.2f}}, {3, 2, {1, 0, 0, 0, 1, 0}, {0, 0}}};
  m.model.classes = {"eau", "forêt"};
  m.accuracy = 0.9375;
  m.epochs = 60;
  std::string text;
  records::write_dl_model(m, text);
  EXPECT_TRUE(text.starts_with(R"({"name":"Couverture du sol","model":{"bands":[0,2],"mean":[120.5,0.1],"std":[30.0,0.05])")) << text;
  auto back = records::dl_model_from_text("\n " + rec::indented(text) + "\n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->epochs, 0u);
  std::string again;
  records::write_dl_model(*back, again);
  EXPECT_EQ(again, text);
  EXPECT_EQ(tolvane::analysis::neural::check_model(back->model), std::nullopt);
  // Softmax of the last layer: two probabilities that sum to one.
  auto p = back->model.forward(std::vector<float>{150, 0.2f});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[0] + p[1], 1.0f, 1e-6f);

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":"m","model":{"bands":[1.5],"mean":[],"std":[],"layers":[],"classes":[]}})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 31"},
      {R"({"name":"m"})", "missing field `model` at line 1 column 12"},
      {R"(["m",{"bands":[],"mean":[],"std":[],"layers":[],"classes":[]}] [])", "trailing characters at line 1 column 64"},
  };
  for (const auto& c : cases) {
    auto r = records::dl_model_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  auto two = records::dl_model_from_text(R"(["m",[[0],[1e40],[1],[[1,2,[1,2],[0,0]]],["a","b"]]])");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->accuracy, 0);
  EXPECT_EQ(tolvane::analysis::neural::check_model(two->model), "the model's input scaling is invalid");
}

TEST(ModelCheck, RefusalsInOrder) {
  using tolvane::analysis::neural::Mlp;
  Mlp ok;
  ok.bands = {0};
  ok.mean = {0};
  ok.std = {1};
  ok.layers = {{1, 2, {1, 1}, {0, 0}}};
  ok.classes = {"a", "b"};
  struct Case {
    std::function<void(Mlp&)> change;
    const char* refusal;
  };
  const Case cases[] = {
      {[](Mlp& m) { m.mean.clear(); }, "the model's inputs don't agree"},
      {[](Mlp& m) { m.layers.clear(); }, "the model has no layers, or too many"},
      {[](Mlp& m) { m.layers[0].w.pop_back(); }, "the model's layers don't fit together"},
      {[](Mlp& m) { m.layers[0].b[1] = std::numeric_limits<float>::infinity(); }, "the model has invalid weights"},
      {[](Mlp& m) { m.classes.push_back("c"); }, "the model's classes don't match its output"},
      {[](Mlp& m) { m.std[0] = 0; }, "the model's input scaling is invalid"},
  };
  EXPECT_EQ(tolvane::analysis::neural::check_model(ok), std::nullopt);
  for (const auto& c : cases) {
    Mlp m = ok;
    c.change(m);
    EXPECT_EQ(tolvane::analysis::neural::check_model(m), std::optional<std::string>(c.refusal));
  }
}

TEST(ConnectionRecords, ReadWriteAndNoSecrets) {
  auto c = records::connection_from_json(nlohmann::json::parse(
      R"({"id":"c3","name":"Cadastre","kind":"postgres","password":"hunter2","options":{"sslmode":"require","db":"gis"}})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->group.empty() && c->address.empty() && !c->saved_keys && !c->remembered);
  const std::string back = records::connection_json(*c).dump();
  EXPECT_EQ(back, R"({"id":"c3","kind":"postgres","name":"Cadastre","options":{"db":"gis","sslmode":"require"}})");
  EXPECT_EQ(back.find("hunter2"), std::string::npos);
  auto short_form = records::connection_from_json(nlohmann::json::parse(R"(["c1","Bucket","","s3"])"));
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->kind, "s3");
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":"c","name":"n","kind":"s3","group":null})", "invalid type: null, expected a string"},
      {R"({"id":"c","name":"n","kind":"s3","options":{"port":5432}})", "invalid type: integer `5432`, expected a string"},
      {R"({"id":"c","name":"n","kind":"s3","remembered":"yes"})", "invalid type: string, expected a boolean"},
      {R"({"id":"c","name":"n","Kind":"s3"})", "missing field `kind`"},
      {R"(["c","n"])", "invalid length 2, expected struct Connection with 8 elements"},
      {R"(["c","n","","s3","","{}",false,false,1])", "invalid length 9, expected struct Connection with 8 elements"},
  };
  for (const auto& cs : cases) {
    auto r = records::connection_from_json(nlohmann::json::parse(cs.json));
    ASSERT_FALSE(r) << cs.json;
    EXPECT_EQ(r.error(), cs.error);
  }
}

TEST(SavedS3Keys, StoredTextAndWhenKeysAreUsable) {
  records::SavedS3Keys k{"https://s3.example.org", "AKIAEXAMPLE", "wJalrXUtnFEMI/K7MDENG"};
  auto text = records::saved_s3_keys_text(k);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"endpoint":"https://s3.example.org","accessKeyId":"AKIAEXAMPLE","secretAccessKey":"wJalrXUtnFEMI/K7MDENG"})");
  records::SavedS3Keys got;
  EXPECT_EQ(records::check_saved_s3_keys(*text, "https://s3.example.org", &got), records::SavedKeysOutcome::Usable);
  EXPECT_EQ(got.secret_access_key, k.secret_access_key);
  using O = records::SavedKeysOutcome;
  struct Case {
    std::string text;
    std::optional<std::string> endpoint;
    O outcome;
  };
  const Case cases[] = {
      {R"({"accessKeyId":"A","secretAccessKey":"S"})", std::nullopt, O::Usable},
      {R"({"endpoint":null,"accessKeyId":"A","secretAccessKey":"S"})", std::nullopt, O::Usable},
      {R"([null,"A","S"])", std::nullopt, O::Usable},
      {*text, std::nullopt, O::Unusable},                                                   // endpoint removed since
      {R"({"accessKeyId":"A","secretAccessKey":"S"})", "https://s3.example.org", O::Unusable},  // endpoint added
      {R"({"accessKeyId":"A","secretAccessKey":"S","sessionToken":"T"})", std::nullopt, O::Unusable},
      {R"(["A","S"])", std::nullopt, O::Unusable},
      {R"({"accessKeyId":")" + std::string(129, 'A') + R"(","secretAccessKey":"S"})", std::nullopt, O::Unusable},
      {R"({"accessKeyId":"A","secretAccessKey":"S S"})", std::nullopt, O::Unusable},
  };
  for (const auto& c : cases) EXPECT_EQ(records::check_saved_s3_keys(c.text, c.endpoint, nullptr), c.outcome) << c.text;
  auto unknown = records::saved_s3_keys_from_text(R"({"region":"x","accessKeyId":"A","secretAccessKey":"S"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "unknown field `region`, expected one of `endpoint`, `accessKeyId`, `secretAccessKey` at line 1 column 11");
  // 8192 bytes are read, 8193 are not.
  std::string pad = R"({"accessKeyId":"A","secretAccessKey":"S"})";
  std::string exact = pad + std::string(8192 - pad.size(), ' ');
  EXPECT_TRUE(records::saved_s3_keys_from_text(exact));
  EXPECT_FALSE(records::saved_s3_keys_from_text(exact + " "));
  EXPECT_FALSE(records::saved_s3_keys_text({std::nullopt, "A", std::string(9000, 'S')}));
}
