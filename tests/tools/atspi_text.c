// Reads another program's text control through AT-SPI, as a screen reader does, for tests that
// check what arrived in a real application without asking the program under test.
//
//   atspi_text <pid>
//
// Finds the application of that process on the accessibility bus and in it the text control with
// the keyboard focus (else its first editable multi-line one), and prints
//   caret <offset>
//   selection <start> <end>        (or "selection none")
//   <the whole text, as it is>
// with offsets in characters. Exit code 1 when there is no such application or control (why on
// standard error), 2 when the accessibility bus cannot be reached.
#include <atspi/atspi.h>
#include <stdio.h>
#include <stdlib.h>

// Menus and tool bars hold no text controls and make up most of an editor's tree.
static int skipped(AtspiRole role) {
    return role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU ||
           role == ATSPI_ROLE_TOOL_BAR || role == ATSPI_ROLE_STATUS_BAR;
}

static int has_state(AtspiAccessible* acc, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(acc);
    int has = set && atspi_state_set_contains(set, state);
    if (set) g_object_unref(set);
    return has;
}

static int is_text_control(AtspiAccessible* acc) {
    AtspiText* text = atspi_accessible_get_text_iface(acc);
    if (!text) return 0;
    g_object_unref(text);
    return has_state(acc, ATSPI_STATE_EDITABLE);
}

// Depth first: the focused text control, and the first editable multi-line one in `fallback`.
static AtspiAccessible* find_control(AtspiAccessible* acc, int depth, AtspiAccessible** fallback) {
    if (!acc || depth > 40) return NULL;
    AtspiRole role = atspi_accessible_get_role(acc, NULL);
    if (skipped(role)) return NULL;
    if (is_text_control(acc)) {
        if (has_state(acc, ATSPI_STATE_FOCUSED)) return g_object_ref(acc);
        if (!*fallback && has_state(acc, ATSPI_STATE_MULTI_LINE)) *fallback = g_object_ref(acc);
    }
    int n = atspi_accessible_get_child_count(acc, NULL);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(acc, i, NULL);
        AtspiAccessible* found = find_control(child, depth + 1, fallback);
        if (child) g_object_unref(child);
        if (found) return found;
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: atspi_text <pid>\n", stderr);
        return 2;
    }
    const guint pid = (guint)strtoul(argv[1], NULL, 10);
    if (atspi_init() < 0) {
        fputs("atspi_text: cannot reach the accessibility bus\n", stderr);
        return 2;
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* app = NULL;
    int apps = atspi_accessible_get_child_count(desktop, NULL);
    for (int i = 0; i < apps && !app; ++i) {
        AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, NULL);
        if (a && atspi_accessible_get_process_id(a, NULL) == pid) app = a;
        else if (a) g_object_unref(a);
    }
    if (!app) {
        fprintf(stderr, "atspi_text: no application of process %u on the accessibility bus\n", pid);
        return 1;
    }
    AtspiAccessible* fallback = NULL;
    AtspiAccessible* control = find_control(app, 0, &fallback);
    if (!control) control = fallback;
    if (!control) {
        fprintf(stderr, "atspi_text: process %u shows no editable text control\n", pid);
        return 1;
    }
    AtspiText* text = atspi_accessible_get_text_iface(control);
    GError* error = NULL;
    gchar* all = atspi_text_get_text(text, 0, -1, &error);
    if (!all) {
        fprintf(stderr, "atspi_text: the control's text cannot be read: %s\n", error ? error->message : "no answer");
        return 1;
    }
    printf("caret %d\n", atspi_text_get_caret_offset(text, NULL));
    if (atspi_text_get_n_selections(text, NULL) > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, NULL);
        printf("selection %d %d\n", range ? range->start_offset : 0, range ? range->end_offset : 0);
        g_free(range);
    } else {
        puts("selection none");
    }
    fputs(all, stdout);
    g_free(all);
    return 0;
}
