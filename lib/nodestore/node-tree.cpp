/*
 * Keeps a tree of path-named nodes with typed text values, and converts between the UTF-16 its
 * callers use and the UTF-8 it stores. A path is normalized and converted to a byte key, which
 * finds the node through a hash table whose entries are iterators into an ordered map; enumeration
 * walks that map. The tree and its nodes lean on each other: a node asks its tree for the number
 * of each value name, so it needs its tree set before its values are touched. Creating and
 * deleting call observers halfway through, so both look things up again after each callback. Nodes
 * are also registered with the process-wide store, whose handle table tells whether a node still
 * lives.
 */
#include "nodestore/node-tree.h"

#include <utility>

#include <algorithm>
#include <iterator>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "commonlib/crt.h"
#include "commonlib/str.h"
#include "controls/path-utils.h"
#include "nodestore/buffer-writer.h"
#include "nodestore/node-store.h"
#include "platform/base/utf16.h"

namespace nodestore {

// Both conversions stop at the first NUL (the platform's conversion ends its
// result there). Text that is ASCII up to that NUL is copied unit for byte;
// anything else goes through the platform's conversion.
namespace {

// The scans below look at 8 units (16 bytes) at a time where the processor has
// SSE2, and at the rest one by one; each answers as its one-by-one loop would.

// True when every unit is 1-127.
bool IsPlainAsciiUnits(std::u16string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // As signed numbers the wanted range is above zero and below this limit, so two compares cover
  // both ends.
  const __m128i limit = _mm_set1_epi16(0x80);
  for (; i + 8 <= text.size(); i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Signed: units from 0x8000 are negative and fail the first test too.
    const __m128i good = _mm_and_si128(_mm_cmpgt_epi16(v, zero), _mm_cmplt_epi16(v, limit));
    // The mask has one bit per byte, so two per unit; 0xFFFF means all eight units passed both
    // tests.
    if (_mm_movemask_epi8(good) != 0xFFFF) return false;
  }
#endif
  bool plain = true;
  // Subtracting 1 folds the two bounds into one: 0 wraps to 0xFFFF and fails, 0x7F becomes 0x7E
  // and passes, 0x80 becomes 0x7F and fails.
  for (; i < text.size(); ++i) plain &= static_cast<std::uint16_t>(text[i] - 1u) < 0x7Fu;
  return plain;
}

// Units of 1-127 as bytes.
void NarrowAscii(std::u16string_view text, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 8));
    // Packing clamps to 0-255 while the loop below cuts off the high byte. The two agree only
    // because the caller has already checked that every unit is 1-127.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
}

// Bytes of 1-127 as units.
void WidenAscii(std::string_view text, char16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Interleaving with zero puts a zero high byte after each text byte: 0x41 becomes the bytes 41
    // 00, the little-endian unit 0x0041.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
}

}  // namespace

// Tries the cheapest way first: a whole-text scan and a narrowing copy, then a copy up to the
// first NUL, then the platform's conversion. Empty text passes the first scan and gives an empty
// string.
std::string Utf16ToUtf8(std::u16string_view text) {
  if (text.size() <= 0x7FFFFFFF) {
    if (IsPlainAsciiUnits(text)) {
      std::string out(text.size(), '\0');
      NarrowAscii(text, out.data());
      return out;
    }
    // Getting here means some unit is 0 or at least 0x80; the loop finds which of the two comes
    // first.
    std::string out(text.size(), '\0');
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c >= 0x80 || c == 0) break;
      out[i] = static_cast<char>(c);
    }
    // Stopping at a NUL ends the result there: the units a, b, NUL, c stop at i = 2 and give "ab".
    // Stopping at a unit from 0x80 up drops this partial copy, and the whole text is converted
    // from its start.
    if (i == text.size() || text[i] == 0) {
      out.resize(i);
      return out;
    }
  }
  return ob_str::ToNarrow(platform::utf16::Decode(text), CP_UTF8);
}

// Lets callers skip NormalizePath and its new string when the path is already in shape. A single
// backslash counts as normal: it is both first and last unit, and neither loop runs.
bool IsNormalPath(std::u16string_view path) {
  if (path.empty() || path.front() != u'\\' || path.back() != u'\\') return false;
  // The first unit is known to be a backslash, and starting at 1 keeps the look at the unit before
  // in range.
  std::size_t i = 1;
#if defined(__SSE2__)
  const __m128i beforeA = _mm_set1_epi16('A' - 1);
  const __m128i afterZ = _mm_set1_epi16('Z' + 1);
  const __m128i backslash = _mm_set1_epi16('\\');
  for (; i + 8 <= path.size(); i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + i));
    // The same eight positions shifted back by one unit, so each lane is compared with its
    // predecessor, even across block borders.
    const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + i - 1));
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(v, beforeA), _mm_cmplt_epi16(v, afterZ));
    const __m128i doubled = _mm_and_si128(_mm_cmpeq_epi16(v, backslash), _mm_cmpeq_epi16(previous, backslash));
    if (_mm_movemask_epi8(_mm_or_si128(upper, doubled)) != 0) return false;
  }
#endif
  bool normal = true;
  for (; i < path.size(); ++i) {
    const char16_t c = path[i];
    // Units below 'A' wrap to large numbers, so one compare tests both ends: 'Z' gives 25 and
    // fails, '@' gives 0xFFFF and passes.
    normal &= static_cast<std::uint16_t>(c - u'A') >= 26u;
    normal &= !(c == u'\\' && path[i - 1] == u'\\');
  }
  return normal;
}

bool IsPlainAscii(std::string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // The first mask collects the top bits, set for bytes from 0x80 up; the second marks zero
    // bytes. Either one makes the text not plain.
    if ((_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) != 0) return false;
  }
#endif
  bool plain = true;
  for (; i < text.size(); ++i) plain &= static_cast<unsigned char>(text[i]) - 1u < 0x7Fu;
  return plain;
}

// The mirror of Utf16ToUtf8, with the same three ways and the same stop at the first NUL.
std::u16string Utf8ToUtf16(std::string_view text) {
  if (text.size() <= 0x7FFFFFFF) {
    if (IsPlainAscii(text)) {
      std::u16string out(text.size(), u'\0');
      WidenAscii(text, out.data());
      return out;
    }
    std::u16string out(text.size(), u'\0');
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80 || c == 0) break;
      out[i] = static_cast<char16_t>(c);
    }
    if (i == text.size() || text[i] == 0) {
      out.resize(i);
      return out;
    }
  }
  return platform::utf16::Encode(ob_str::ToWide(std::string(text), CP_UTF8));
}

namespace {

// The names of a normal form as splitting it at backslashes gives them: how
// many there are and the last one.
struct NameScan {
  std::size_t count = 0;
  std::u16string_view last;
};

// Empty pieces are skipped, so "\a\b\" gives count 2 and last "b", and a lone backslash gives
// count 0 and an empty last. The last name is a view into the argument, which must outlive the
// result.
NameScan ScanNames(std::u16string_view normal) {
  NameScan scan;
  std::size_t start = 0;
  // Runs one past the end so that a final name without a closing backslash is counted too.
  for (std::size_t i = 0; i <= normal.size(); ++i) {
    if (i == normal.size() || normal[i] == u'\\') {
      if (i > start) {
        ++scan.count;
        scan.last = normal.substr(start, i - start);
      }
      start = i + 1;
    }
  }
  return scan;
}

// The key of the parent of a normal form with two or more names: the normal
// form up to the last name, so a parent's key always prefixes its children's.
std::string ParentKey(const std::u16string& normal) {
  // Searching from the unit before the closing backslash finds the one in front of the last name.
  // "\a\b\" has 5 units: the search starts at index 3, finds index 2, and the key becomes "\a\". A
  // text of fewer than two units would make the start position wrap.
  const auto cut = normal.find_last_of(u'\\', normal.size() - 2);
  return Utf16ToUtf8(normal.substr(0, cut + 1));
}

}  // namespace

// ---- CTreeNode ---------------------------------------------------------------

void CTreeNode::GetInfo(NsNodeInfo* record) const {
  if (record == nullptr) return;
  NsNodeInfo info;
  // Zeroing first fills the reserved fields and the rest of the name array.
  std::memset(&info, 0, sizeof info);
  info.size = sizeof(NsNodeInfo);
  info.node = m_handle;
  info.parent = m_parent != nullptr ? m_parent->m_handle : 0;
  // A name of 256 units or more fills the array and leaves no terminator, so a reader must stop at
  // 256.
  std::memcpy(info.name, m_name.data(), std::min<std::size_t>(m_name.size(), 256) * sizeof(char16_t));
  info.valueCount = GetValueCount();
  info.childCount = GetChildCount();
  info.tree = m_tree ? m_tree->Handle() : 0;
  std::memcpy(record, &info, sizeof info);
}

namespace {
struct ChildKeyLess {
  bool operator()(const CTreeNode* a, const CTreeNode* b) const { return KeyLess()(a->Key(), b->Key()); }
};
}  // namespace

// Keeps two lists of the same children: creation order for deletion, key order for enumeration.
// The child's own parent pointer is not touched; CreateNode sets it right after.
void CTreeNode::AddChild(CTreeNode* child) {
  m_children.push_back(child);
  // The sorted place holds for good because a node's key is set only in its constructor.
  m_childrenByKey.insert(std::upper_bound(m_childrenByKey.begin(), m_childrenByKey.end(), child, ChildKeyLess()),
                         child);
}

void CTreeNode::RemoveChild(CTreeNode* child) {
  // A child is listed once; looked for from the end, where the newest are.
  const auto listed = std::find(m_children.rbegin(), m_children.rend(), child);
  if (listed == m_children.rend()) return;
  // A reverse iterator's base is one past the element it stands for, hence the step back.
  m_children.erase(std::prev(listed.base()));
  // The key narrows the search to a few entries and the pointer picks the right one. Should the
  // sorted place not show it, the whole list is searched, so that no pointer to the child stays
  // behind.
  const auto [first, last] =
      std::equal_range(m_childrenByKey.begin(), m_childrenByKey.end(), child, ChildKeyLess());
  auto sorted = std::find(first, last, child);
  if (sorted == last) sorted = std::find(m_childrenByKey.begin(), m_childrenByKey.end(), child);
  if (sorted != m_childrenByKey.end()) m_childrenByKey.erase(sorted);
}

std::vector<CTreeNode*> CTreeNode::GetAncestors() const {
  std::vector<CTreeNode*> list;
  for (CTreeNode* p = m_parent; p != nullptr; p = p->m_parent) list.push_back(p);
  return list;
}

const CTreeNode* CTreeNode::GetTopLevelAncestor() const {
  const CTreeNode* top = this;
  while (top->m_parent != nullptr) top = top->m_parent;
  return top;
}

// The comparison comes before the null test, so a null argument matches when the walk runs off the
// top. The walk starts at the parent, so a node is not its own descendant.
bool CTreeNode::IsDescendantOf(const CTreeNode* node) const {
  for (const CTreeNode* p = m_parent;; p = p->m_parent) {
    if (p == node) return true;
    if (p == nullptr) return false;
  }
}

// The binary search relies on the ascending ids that StoreValue maintains.
CTreeNode::ValueList::iterator CTreeNode::FindValue(std::uint32_t id) {
  const auto it = std::lower_bound(m_values.begin(), m_values.end(), id,
                                   [](const auto& entry, std::uint32_t key) { return entry.first < key; });
  return it != m_values.end() && it->first == id ? it : m_values.end();
}

// The search yields either the entry to replace or the very place where a new id keeps the list
// ascending.
void CTreeNode::StoreValue(std::uint32_t id, NodeValue value) {
  const auto it = std::lower_bound(m_values.begin(), m_values.end(), id,
                                   [](const auto& entry, std::uint32_t key) { return entry.first < key; });
  if (it != m_values.end() && it->first == id) {
    it->second = std::move(value);
  } else {
    m_values.emplace(it, id, std::move(value));
  }
}

void CTreeNode::SetValue(std::u16string_view name, std::u16string_view text, std::int32_t type) {
  // The conversion ends at the first NUL, so its result is already the text
  // SetValueUtf8 would take up to its terminator.
  NodeValue value;
  // Empty text is stored as an empty string, which GetValueUtf8 tells apart from a value stored
  // without text.
  value.text = std::make_shared<const std::string>(Utf16ToUtf8(text));
  value.type = type;
  StoreValue(Tree().InternName(name), std::move(value));
}

void CTreeNode::SetValueUtf8(std::u16string_view name, const char* text, std::int32_t type) {
  const std::uint32_t id = Tree().InternName(name);
  NodeValue value;
  if (text != nullptr) value.text = std::make_shared<const std::string>(text);
  value.type = type;
  StoreValue(id, std::move(value));
}

// The lookup goes through InternName, so asking for a name the tree has not met gives it an id;
// that is why this method is not const. When the value is absent both outputs stay as they were,
// which EnumNodes counts on.
bool CTreeNode::GetValue(std::u16string_view name, std::u16string* text, std::int32_t* type) {
  const auto it = FindValue(Tree().InternName(name));
  if (it == m_values.end()) return false;
  if (text != nullptr) *text = it->second.text ? Utf8ToUtf16(*it->second.text) : std::u16string();
  if (type != nullptr) *type = it->second.type;
  return true;
}

// Hands out a pointer into the node's own value, good only until that value is replaced or
// removed. The type output may be null, the text output may not.
bool CTreeNode::GetValueUtf8(std::u16string_view name, const std::string** text, std::int32_t* type) {
  const auto it = FindValue(Tree().InternName(name));
  if (it == m_values.end()) return false;
  *text = it->second.text.get();
  if (type != nullptr) *type = it->second.type;
  return true;
}

// Only the node's entry goes; the tree keeps the name and its id for later use.
bool CTreeNode::RemoveValue(std::u16string_view name) {
  const auto it = FindValue(Tree().InternName(name));
  if (it == m_values.end()) return false;
  m_values.erase(it);
  return true;
}

// Names come in the order of their ids, that is, the order in which the tree first met them, not
// the order in which this node got its values.
std::vector<std::u16string> CTreeNode::GetValueNames() const {
  std::vector<std::u16string> names;
  for (const auto& [id, value] : m_values) {
    const std::u16string* name = Tree().GetNameOfId(id);
    names.push_back(name != nullptr ? *name : std::u16string());
  }
  return names;
}

std::vector<std::u16string_view> CTreeNode::GetValueNameViews() const {
  std::vector<std::u16string_view> names;
  names.reserve(m_values.size());
  for (const auto& [id, value] : m_values) {
    const std::u16string* name = Tree().GetNameOfId(id);
    names.push_back(name != nullptr ? std::u16string_view(*name) : std::u16string_view());
  }
  return names;
}

// Appends to the given vectors without clearing them. One pass fills all three, so vectors that
// start out empty match index for index. A value without text appears as an empty string.
void CTreeNode::GetAllValues(std::vector<std::u16string>* names, std::vector<std::string>* texts,
                             std::vector<std::int32_t>* types) const {
  for (const auto& [id, value] : m_values) {
    const std::u16string* name = Tree().GetNameOfId(id);
    if (names != nullptr) names->push_back(name != nullptr ? *name : std::u16string());
    if (texts != nullptr) texts->push_back(value.text ? *value.text : std::string());
    if (types != nullptr) types->push_back(value.type);
  }
}

// ---- CNodeTree ---------------------------------------------------------------

CNodeTree::Index::iterator CNodeTree::FindKey(std::string_view key) {
  const auto it = m_exact.find(key);
  // The hash table holds map iterators, which stay valid while other entries come and go, so an
  // exact find also gives a starting point for an ordered walk.
  return it != m_exact.end() ? it->second : m_index.end();
}

// Deletes no nodes: the index holds plain pointers, and nodes are freed by DeleteNode or
// FreeAllNodes.
CNodeTree::~CNodeTree() = default;

// Makes one node whose parent must already be there; EnsurePath is the way to make a whole chain.
HRESULT CNodeTree::CreateNode(const std::u16string& path, std::uint32_t flags, CTreeNode** out) {
  if (path.empty()) return E_INVALIDARG;
  std::u16string normalized;
  // The separate string keeps a normalized copy alive for the reference; a path already normal is
  // used in place.
  const std::u16string& normal = IsNormalPath(path) ? path : (normalized = ob_ctl::NormalizePath(path));
  std::string key = Utf16ToUtf8(normal);
  // Even with flags 1 the answer is kNsExists when there is no output to fill, and EnsurePath
  // passes none.
  const auto existing = [&](CTreeNode* found) -> HRESULT {
    if (flags == 1 && out != nullptr) {
      *out = found;
      return S_OK;
    }
    return kNsExists;
  };
  if (const auto it = FindKey(key); it != m_index.end()) return existing(it->second);

  const NameScan names = ScanNames(normal);
  const std::string parentKey = names.count >= 2 ? ParentKey(normal) : std::string();
  CTreeNode* parent = nullptr;
  if (names.count >= 2) {
    const auto it = FindKey(parentKey);
    if (it == m_index.end()) return E_INVALIDARG;
    parent = it->second;
  }

  // Without watchers nothing runs before the change, and nothing changes.
  const bool watched = !m_observers.Empty();
  // Watchers get the path as the caller wrote it, not its normal form.
  m_observers.NotifyBefore(NsEventNodeCreated, parent, nullptr, path);
  if (watched) {
    // A watcher may have changed the tree meanwhile: look again.
    if (const auto it = FindKey(key); it != m_index.end()) return existing(it->second);
    // The parent is fetched afresh as well, since the pointer from before the callbacks may no
    // longer be the node at that key.
    if (names.count >= 2) {
      const auto it = FindKey(parentKey);
      if (it == m_index.end()) return E_INVALIDARG;
      parent = it->second;
    }
  }

  CNodeStore& store = CNodeStore::Instance();
  // The key string moves into the node, so from here on only the node's own copy may be used.
  auto* node = new CTreeNode(store.NewHandle(), std::move(key), normal);
  if (parent != nullptr) {
    parent->AddChild(node);
    node->SetParent(parent);
  }
  // A path without names, such as a lone backslash, leaves the node's name empty.
  if (names.count != 0) node->SetName(std::u16string(names.last));
  node->SetTree(store.LookupTree(m_handle));
  // Both tables are keyed by views of the node's string, not of a local one, so the entries stay
  // readable as long as the node lives.
  const auto entry = m_index.emplace(node->Key(), node).first;
  m_exact.emplace(node->Key(), entry);
  store.RegisterNode(node);
  // Set before the watchers run, so the output is already filled when they are told.
  if (out != nullptr) *out = node;
  m_observers.NotifyAfter(NsEventNodeCreated, nullptr, node, path);
  return S_OK;
}

// Grows a prefix by one piece at a time and creates each level, so each parent is there before its
// child. The result is that of the last piece tried: kNsExists when the full path was already
// there, S_OK when its last node is new or there were no pieces.
HRESULT CNodeTree::EnsurePath(const std::u16string& path) {
  std::vector<std::u16string> pieces;
  ob_ctl::SplitString(path, u"\\", pieces);
  std::u16string prefix;
  HRESULT hr = S_OK;
  for (const auto& piece : pieces) {
    prefix = ob_ctl::CombinePath(prefix, piece);
    hr = CreateNode(prefix, 1, nullptr);
    // A level that exists is no obstacle; any other failure ends the walk and leaves the levels
    // made so far.
    if (hr != S_OK && hr != kNsExists) break;
  }
  return hr;
}

CTreeNode* CNodeTree::LookupPath(const std::u16string& path) const {
  if (path.empty()) return nullptr;
  const auto it = m_exact.find(Utf16ToUtf8(IsNormalPath(path) ? path : ob_ctl::NormalizePath(path)));
  return it != m_exact.end() ? it->second->second : nullptr;
}

// A given output is written in both cases and becomes null when nothing is found.
HRESULT CNodeTree::FindNode(const std::u16string& path, CTreeNode** node) {
  CTreeNode* found = LookupPath(path);
  if (node != nullptr) *node = found;
  return found != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT CNodeTree::DeleteNode(CTreeNode* node) {
  const auto it = FindKey(node->Key());
  // The key must lead to this very node; a node of another tree with the same path is refused.
  if (it == m_index.end() || it->second != node) return E_INVALIDARG;
  CNodeStore& store = CNodeStore::Instance();
  // Handle and path are copied now because the node itself may be gone after any callback.
  const NsNode handle = node->Handle();
  const std::u16string path = node->GetPath();

  m_observers.NotifyBefore(NsEventNodeDeleted, nullptr, node, path);
  // Watchers of a deletion may delete too (the store is held exclusively), so
  // the node is looked up again by its handle after they have run, and the
  // children by theirs.
  const auto deleteChildren = [&] {
    // Handles are collected, not pointers: deleting one child can run watchers that free its
    // siblings, and a handle can still be checked after that.
    std::vector<NsNode> children;
    for (CTreeNode* child : node->GetChildList()) children.push_back(child->Handle());
    for (NsNode child : children) {
      CTreeNode* c = store.LiveNode(child);
      // Each child goes through the full deletion with its own events. One that is no longer under
      // this node is left alone.
      if (c != nullptr && c->GetParent() == node) DeleteNode(c);
    }
  };
  // If a nested deletion has already freed the node, the wish is fulfilled, so the answer is S_OK.
  // The same check follows each step that can run watchers.
  if (!store.IsLiveNode(handle)) return S_OK;
  deleteChildren();
  if (!store.IsLiveNode(handle)) return S_OK;
  CTreeNode* parent = node->GetParent();
  // Detached before the second event, so watchers already see the parent without it, while the
  // node can still be read and is still in the index.
  if (parent != nullptr) parent->RemoveChild(node);
  m_observers.NotifyAfter(NsEventNodeDeleted, parent, node, path);
  if (!store.IsLiveNode(handle)) return S_OK;
  // A child a watcher made after the first pass goes too; one made again by a
  // watcher of that goes without events rather than outlive its parent.
  deleteChildren();
  if (!store.IsLiveNode(handle)) return S_OK;
  // The child list comes back as a copy, so freeing the children does not disturb the loop.
  for (CTreeNode* rest : node->GetChildList()) FreeSubtree(rest);
  FreeNode(node);
  return S_OK;
}

// Children go before their parent, without events and without updating the parent's lists, as the
// parent is freed next.
void CNodeTree::FreeSubtree(CTreeNode* node) {
  for (CTreeNode* child : node->GetChildList()) FreeSubtree(child);
  FreeNode(node);
}

void CNodeTree::FreeNode(CTreeNode* node) {
  const NsNode handle = node->Handle();
  if (const auto it = m_exact.find(node->Key()); it != m_exact.end()) {
    // The map entry is erased through the iterator in the hash entry, so it goes first. Both must
    // go before the node is deleted, because their keys are views of its string.
    m_index.erase(it->second);
    m_exact.erase(it);
  }
  CNodeStore::Instance().UnregisterNode(node);
  m_observers.DropNode(handle);
  delete node;
}

// Writes the handles of the selected nodes in key order, four bytes each. The count covers all
// selected nodes, including those that did not fit, so a call without a buffer measures what is
// needed.
HRESULT CNodeTree::EnumNodes(const CTreeNode* node, std::uint32_t flags, const NsEnumFilter* filter,
                             std::uint32_t* count, void* buffer, std::uint32_t* size) {
  flags &= 0xFF;
  if (flags == 0) return E_INVALIDARG;
  if (node != nullptr && !CNodeStore::Instance().IsLiveNode(node->Handle())) return E_HANDLE;
  CBufferWriter writer(buffer, *size);
  std::uint32_t selected = 0;
  HRESULT result = S_OK;
  const auto done = [&] {
    if (count != nullptr) *count = selected;
    // The size is changed only when the buffer was too small; on success it stays as the caller
    // gave it.
    if (result == E_OUTOFMEMORY) *size = writer.GetSize();
    return result;
  };
  // A candidate through the filter, written when it passes.
  const auto offer = [&](const CTreeNode* n) {
    bool candidate = true;
    if (filter != nullptr) {
      // Reaching the limit rejects later candidates rather than ending the walk. The callback
      // comes last and is asked only about nodes that pass the limit and the required values.
      if (filter->maxCount != 0 && selected >= filter->maxCount) candidate = false;
      for (auto req = filter->requiredValues.begin(); candidate && req != filter->requiredValues.end(); ++req) {
        std::u16string text;
        // The cast is needed because GetValue may add a name to the tree. An absent value leaves
        // the text empty, so requiring "" also accepts nodes without that value.
        const_cast<CTreeNode*>(n)->GetValue(req->first, &text, nullptr);
        if (text != req->second) candidate = false;
      }
      // Only the low byte decides, so a callback returning 0x100 drops the node.
      if (candidate && filter->callback != nullptr && (filter->callback(n->Handle(), filter->context) & 0xFF) == 0) {
        candidate = false;
      }
    }
    if (candidate) {
      ++selected;
      std::uint8_t le[4];
      const NsNode h = n->Handle();
      // The low byte goes first whatever the processor: 0x01020304 is written as 04 03 02 01.
      for (int i = 0; i < 4; ++i) le[i] = static_cast<std::uint8_t>(h >> (8 * i));
      // A shortage is noted but the walk goes on, so that the count and the needed size come out
      // complete.
      if (writer.Append(le, 4) == nullptr) result = E_OUTOFMEMORY;
    }
  };
  // A live node of another tree selects nothing and is no error: the count is 0 and the result
  // S_OK.
  if (node != nullptr && node->GetTree().Get() != this) return done();

  const CTreeNode* top = node != nullptr ? node->GetTopLevelAncestor() : nullptr;
  auto it = m_index.begin();
  // A parent's key sorts before its children's, so starting at the node skips nothing below it.
  // Ancestors sort before the node, so asking for them starts at the top-level node.
  if (node != nullptr) it = FindKey((flags & NsEnumAncestors) ? top->Key() : node->Key());

  // A node's children only, with no callback that could change the tree on the
  // way: its children in the order of their keys.
  if (flags == NsEnumChildren && node != nullptr && it != m_index.end() && it->second == node &&
      (filter == nullptr || filter->callback == nullptr)) {
    for (const CTreeNode* n : node->ChildrenByKey()) offer(n);
    return done();
  }

  for (; it != m_index.end(); ++it) {
    const CTreeNode* n = it->second;
    bool candidate = false;
    if ((flags & NsEnumSelf) && node != nullptr && n == node) candidate = true;
    // Without a node this holds for every node, and the next test, comparing with a null parent,
    // holds for the top-level ones.
    if ((flags & NsEnumDescendants) && n->IsDescendantOf(node)) candidate = true;
    if ((flags & NsEnumChildren) && n->GetParent() == node) candidate = true;
    if ((flags & NsEnumAncestors) && node != nullptr && node->IsDescendantOf(n)) candidate = true;
    if (candidate) offer(n);
    // A top-level subtree is one run of the index, so the first node outside it ends the walk. For
    // "\a\b\" the walk still passes "\a\c\" and stops at "\d\". Without a node there is no such
    // bound and the whole index is read.
    if (top != nullptr && n->GetTopLevelAncestor() != top) break;
  }
  return done();
}

const std::vector<CTreeNode*>* CNodeTree::KeyOrderedChildren(const CTreeNode* node) {
  // Each child's key extends the node's own, and the keys that extend it are one
  // range of the index right after it, inside the node's top-level subtree: the
  // walk from the node's key meets exactly its children, in key order.
  if (node == nullptr || !CNodeStore::Instance().IsLiveNode(node->Handle())) return nullptr;
  // Each null answer here sends the caller to EnumNodes, which repeats the checks and gives the
  // proper result or error.
  if (node->GetTree().Get() != this) return nullptr;
  const auto it = FindKey(node->Key());
  if (it == m_index.end() || it->second != node) return nullptr;
  return &node->ChildrenByKey();
}

void CNodeTree::GetChild(const CTreeNode* node, std::uint32_t index, NsNode* child) {
  if (const auto* children = KeyOrderedChildren(node); children != nullptr) {
    if (index < children->size()) *child = (*children)[index]->Handle();
    return;
  }
  // Reached for a null node, among others, where the list is that of the top-level nodes.
  std::vector<NsNode> list;
  GetChildren(node, NsEnumChildren, nullptr, list);
  if (index < list.size()) *child = list[index];
}

// Appends to the list and does not clear it. The plain case copies the sorted children; the rest
// runs EnumNodes twice, first to measure and then to fill, so a filter's callback is asked in both
// passes.
HRESULT CNodeTree::GetChildren(const CTreeNode* node, std::uint32_t flags, const NsEnumFilter* filter,
                               std::vector<NsNode>& list) {
  if ((flags & 0xFF) == NsEnumChildren && filter == nullptr) {
    if (const auto* children = KeyOrderedChildren(node); children != nullptr) {
      for (const CTreeNode* n : *children) list.push_back(n->Handle());
      return S_OK;
    }
  }
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  HRESULT hr = EnumNodes(node, flags, filter, &count, nullptr, &size);
  // S_OK from the measuring pass means nothing was selected, so the buffer stays empty and the
  // loop below adds nothing.
  std::vector<std::uint8_t> buffer(hr == E_OUTOFMEMORY ? size : 0);
  if (hr == E_OUTOFMEMORY) hr = EnumNodes(node, flags, filter, &count, buffer.data(), &size);
  if (hr != S_OK) return hr;
  // Bounded by the buffer as well as the count, so a count larger than the buffer holds cannot
  // cause a read past its end.
  for (std::uint32_t i = 0; i < count && (i + 1) * 4 <= buffer.size(); ++i) {
    NsNode h = 0;
    for (int b = 0; b < 4; ++b) h |= static_cast<NsNode>(buffer[i * 4 + b]) << (8 * b);
    list.push_back(h);
  }
  return S_OK;
}

// Gives the same number for the same exact text, case included. Numbers start at 1 and rise with
// each new name, and names are not taken out again.
std::uint32_t CNodeTree::InternName(std::u16string_view name) {
  const auto it = m_nameIds.find(name);
  if (it != m_nameIds.end()) return it->second;
  const std::uint32_t id = ++m_lastNameId;
  m_nameIds.emplace(std::u16string(name), id);
  m_names.emplace(id, std::u16string(name));
  return id;
}

// The pointer stays good while the tree lasts, since map entries do not move when others are
// added.
const std::u16string* CNodeTree::GetNameOfId(std::uint32_t id) const {
  const auto it = m_names.find(id);
  return it != m_names.end() ? &it->second : nullptr;
}

// Only forgets the nodes, deleting none. The hash table goes first because it holds iterators into
// the map.
void CNodeTree::Clear() {
  m_exact.clear();
  m_index.clear();
}

void CNodeTree::FreeAllNodes() {
  std::lock_guard guard(m_lock);
  // Taken out first: a node's end drops its reference to this tree.
  m_exact.clear();
  const auto index = std::exchange(m_index, {});
  // By now the map's keys view strings that vanish with each node; the loop only steps through the
  // entries and compares no keys.
  for (const auto& [key, node] : index) delete node;
}

}  // namespace nodestore
