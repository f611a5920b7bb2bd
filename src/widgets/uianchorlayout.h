#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>
#include <absl/hash/hash.h>

#include "runtime/const.h"
#include "widgets/uilayout.h"

// One edge of a widget bound to an edge of its parent ("parent"), a sibling ("next", "prev" or
// an id); the id "none" marks a removed anchor.
class UIAnchor : public std::enable_shared_from_this<UIAnchor>
{
public:
    UIAnchor(Fw::AnchorEdge anchoredEdge, std::string_view hookedWidgetId, Fw::AnchorEdge hookedEdge)
        : m_hookedWidgetId(hookedWidgetId), m_hook(hookOf(hookedWidgetId)), m_anchoredEdge(anchoredEdge), m_hookedEdge(hookedEdge)
    {}
    virtual ~UIAnchor() = default;

    Fw::AnchorEdge getAnchoredEdge() const { return m_anchoredEdge; }
    Fw::AnchorEdge getHookedEdge() const { return m_hookedEdge; }
    const std::string& getHookedWidgetId() const { return m_hookedWidgetId; }
    void setHook(std::string_view hookedWidgetId, Fw::AnchorEdge hookedEdge)
    {
        m_hookedWidgetId = hookedWidgetId;
        m_hook = hookOf(hookedWidgetId);
        m_hookedEdge = hookedEdge;
        m_cutsCycle = false;
    }
    // Set on an anchor that closed a cycle whose widgets moved on every pass: where it closes a cycle
    // again, it is skipped, so that the layout settles. A new hook clears it.
    bool cutsCycle() const { return m_cutsCycle; }
    void setCutsCycle() { m_cutsCycle = true; }

    // The widget this anchor hooks to, looked up among the children of `parentWidget` (none
    // without one). The parent or one of its children: alive while the tree does not change.
    virtual UIWidget* getHookedWidget(const UIWidget& widget, UIWidget* parentWidget) const;
    // The coordinate of the hooked edge; the parent's padding rect stands for the parent.
    virtual int getHookedPoint(const UIWidget& hookedWidget, const UIWidget& parentWidget) const;

private:
    // What the hooked id names, told apart once rather than at every pass.
    enum class Hook : uint8_t
    {
        Parent,
        Next,
        Prev,
        Id
    };
    static Hook hookOf(std::string_view id) { return id == "parent" ? Hook::Parent : id == "next" ? Hook::Next : id == "prev" ? Hook::Prev : Hook::Id; }

    std::string m_hookedWidgetId;
    Hook m_hook;
    Fw::AnchorEdge m_anchoredEdge;
    Fw::AnchorEdge m_hookedEdge;
    bool m_cutsCycle{ false };
};

// The anchors of one widget, at most one per anchored edge, in the order the edges were first anchored.
class UIAnchorGroup : public std::enable_shared_from_this<UIAnchorGroup>
{
public:
    // Replaces the anchor on the same edge in place, or appends.
    void addAnchor(const UIAnchorPtr& anchor);
    // True when the group changed.
    bool addAnchor(Fw::AnchorEdge anchoredEdge, std::string_view hookedWidgetId, Fw::AnchorEdge hookedEdge);
    const UIAnchorList& getAnchors() const { return m_anchors; }
    void clear() { m_anchors.clear(); }

    bool isUpdated() const { return m_updated; }
    void setUpdated(bool updated) { m_updated = updated; }
    bool isResolving() const { return m_resolving; }
    void setResolving(bool resolving) { m_resolving = resolving; }

private:
    UIAnchorList m_anchors;
    bool m_updated{ true };
    // Set while the group's widget is being placed, so that any anchoring cycle ends.
    bool m_resolving{ false };
};

// Places each anchored child by its anchors, resolving a hooked sibling before the widget that
// hooks to it. Children without a group keep their rects.
class UIAnchorLayout : public UILayout
{
public:
    using UILayout::UILayout;

    void addAnchor(const UIWidgetPtr& anchoredWidget, Fw::AnchorEdge anchoredEdge, std::string_view hookedWidgetId,
                   Fw::AnchorEdge hookedEdge);
    void removeAnchors(const UIWidgetPtr& anchoredWidget);
    // Empties the widget's group without placing anything.
    void clearAnchors(const UIWidgetPtr& anchoredWidget);
    // Places the widget and every child hooked to it, directly or not, together with the children
    // whose rects changed since the last pass: the same rects as update() in one pass over the
    // affected children. Runs update() when a change cannot be traced to single children (relative
    // hooks, id changes, removed children, no complete pass yet). True when it placed incrementally.
    bool updateFrom(const UIWidgetPtr& widget);
    bool hasAnchors(const UIWidgetPtr& anchoredWidget) const { return m_anchorsGroups.contains(anchoredWidget.get()); }
    size_t anchoredCount() const { return m_anchorsGroups.size(); }
    UIAnchorGroupPtr getAnchorsGroup(const UIWidgetPtr& anchoredWidget) const;
    void centerIn(const UIWidgetPtr& anchoredWidget, std::string_view hookedWidgetId);
    void fill(const UIWidgetPtr& anchoredWidget, std::string_view hookedWidgetId);

    void addWidget(const UIWidgetPtr&) override { update(); }
    void removeWidget(const UIWidgetPtr& widget) override;
    void onChildRectChange(UIWidget& child) override;
    void onChildIdChange() override { m_traced = false; }

    bool isUIAnchorLayout() const override { return true; }

protected:
    // Keys by the widget's address: looked up with a shared or a plain pointer alike.
    struct WidgetKeyHash
    {
        using is_transparent = void;
        size_t operator()(const UIWidget* widget) const { return absl::Hash<const UIWidget*>{}(widget); }
        size_t operator()(const UIWidgetPtr& widget) const { return absl::Hash<const UIWidget*>{}(widget.get()); }
    };
    struct WidgetKeyEqual
    {
        using is_transparent = void;
        static const UIWidget* address(const UIWidget* widget) { return widget; }
        static const UIWidget* address(const UIWidgetPtr& widget) { return widget.get(); }
        template<typename A, typename B> bool operator()(const A& a, const B& b) const { return address(a) == address(b); }
    };
    // Flat: one probe per lookup, no node per group. A slot may move when a group is added or erased.
    using GroupMap = absl::flat_hash_map<UIWidgetPtr, UIAnchorGroupPtr, WidgetKeyHash, WidgetKeyEqual>;

    bool internalUpdate() override;
    // Places the widget after the widgets it hooks to that this pass did not place yet. `first` is
    // the widget whose placement started the chain of hooked widgets (null: this one). Both
    // references stay alive for the pass (see keepUntilPassEnds).
    virtual bool updateWidget(UIWidget& widget, UIAnchorGroup& anchorGroup, const UIWidget* first);
    // Erases a group; while a pass runs its widget and group are kept until the pass ends, since
    // the pass walks them by plain pointers.
    void eraseGroup(GroupMap::iterator it);
    void keepUntilPassEnds(UIWidgetPtr widget, UIAnchorGroupPtr group);
    // The widget's entry, made when absent; the caller may store another group in it.
    UIAnchorGroupPtr& groupSlot(const UIWidgetPtr& widget)
    {
        m_entriesStale = true;
        return m_anchorsGroups[widget];
    }

    GroupMap m_anchorsGroups;

private:
    struct PassEntry
    {
        UIWidget* widget;
        UIAnchorGroup* group;
    };
    // A widget of the chain being placed, with what its placement reads before the widgets it hooks
    // to are placed (its rect and its line's terms, see flowTermsOf). Its resolved anchors are
    // m_hooks from firstHook on.
    struct Placement
    {
        UIWidget* widget;
        UIAnchorGroup* group;
        Rect rect;
        int lineTopMargin;
        int runWidth;
        size_t firstHook;
        size_t nextAnchor;
    };
    // An anchor of a widget being placed, with what it hooks to.
    struct Hook
    {
        UIAnchorPtr anchor;
        UIWidget* hooked;
        UIWidget* hookParent;
        // The containing block of an absolutely positioned widget, held for the anchor.
        UIWidgetPtr virtualParent;
        // Hooked to a widget whose placement waits for this one: its rect is read as it stands.
        bool closesCycle;
    };
    // What an anchor closing a cycle read of the widget it hooks to, checked once the pass ends.
    struct CycleRead
    {
        UIAnchorPtr anchor;
        UIWidgetPtr hooked;
        UIWidgetPtr hookParent;
        int point;
    };
    // Passes in a row after which a cycle still moving its widgets is cut.
    static constexpr int MAX_UNSETTLED_PASSES = 3;

    // Places one widget by its resolved anchors (m_hooks from its first one on), whose hooked
    // widgets are placed already, or wait for it (a cycle).
    bool placeWidget(const Placement& placement);
    // At the end of a pass: a cycle whose widgets moved since it was read is read again by the next
    // pass; one that keeps moving them pass after pass is cut at the anchors that closed it.
    void settleCycles();

    void indexHook(UIWidget* anchored, std::string_view hookedId, bool add);
    void unindexGroup(UIWidget* anchored, const UIAnchorGroup& group);

    // The anchored children of each hooked id, once per anchor, keyed by the id's hash; "parent" and
    // "none" are left out. Ids that share a hash share a list, which only adds children to a partial pass.
    static size_t hookKey(std::string_view id) { return std::hash<std::string_view>{}(id); }
    absl::flat_hash_map<size_t, absl::InlinedVector<UIWidget*, 1>> m_hookedBy;
    int m_relativeHooks{ 0 };
    // Children whose rects changed outside a pass since the last one, valid while m_traced holds.
    std::vector<UIWidgetPtr> m_changed;
    bool m_traced{ false };
    UIAnchorGroup* groupOf(const UIWidget* widget) const
    {
        const auto it = m_anchorsGroups.find(widget);
        return it != m_anchorsGroups.end() ? it->second.get() : nullptr;
    }

    // The groups in the order of their widgets among the children (a chain of widgets hooked to
    // their previous siblings is then placed without recursion), kept from pass to pass while no
    // group is added, replaced or erased.
    std::vector<PassEntry> m_passEntries;
    bool m_entriesStale{ true };
    // What updateFrom works through, kept from call to call (calls do not nest on one layout).
    std::vector<UIWidget*> m_affected;
    std::vector<PassEntry> m_fromEntries;
    std::vector<std::pair<UIWidgetPtr, UIAnchorGroupPtr>> m_droppedInPass;
    // The widgets of the chain being placed and their resolved anchors (updateWidget).
    std::vector<Placement> m_chain;
    std::vector<Hook> m_hooks;
    std::vector<CycleRead> m_cycleReads;
    int m_unsettledPasses{ 0 };
};
