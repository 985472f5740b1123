// Window-system interfaces of the hosted platform: classes, windows, messages, timers, dialogs, the basic controls, resources and message boxes.
#pragma once

#include <wintypes.h>
#include <winerror.h>
#include <wingdi.h>

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

struct HWND__;
// Each handle kind points to its own incomplete struct, so the compiler rejects an HMENU or HICON
// passed where an HWND is expected unless it is cast; the structs are only declared, so a handle
// cannot be dereferenced through them.
typedef HWND__ *HWND;
struct HMENU__;
typedef HMENU__ *HMENU;
struct HICON__;
typedef HICON__ *HICON;
// HCURSOR is the same type as HICON, so any call taking one accepts the other without a cast.
typedef HICON HCURSOR;
struct HGDIOBJ__;
typedef HGDIOBJ__ *HGDIOBJ;
struct HBRUSH__;
typedef HBRUSH__ *HBRUSH;
struct HFONT__;
typedef HFONT__ *HFONT;
struct HRSRC__;
typedef HRSRC__ *HRSRC;
// HGLOBAL is a bare void pointer rather than a distinct struct pointer, so any object pointer
// converts to it implicitly and no type check separates it from other pointers.
typedef void *HGLOBAL;
typedef WORD ATOM;
// A COLORREF is the 32-bit DWORD, the same width on the device and on the host.
typedef DWORD COLORREF;

// The fields are LONG, fixed at 32 bits by the static_assert in wintypes.h, so a RECT is 16 bytes
// on the 64-bit host just as on the device.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

// A window procedure returns the pointer-width LRESULT, so a message can answer with a pointer;
// DefWindowProcW has the same parameter list, so a procedure can hand it any message unchanged.
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// A dialog procedure returns TRUE for a message it handled; its real result
// goes through DWLP_MSGRESULT.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// wParam and lParam are pointer-width, 8 bytes each on the host, while time and the pt coordinates
// stay 32-bit.
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

// cbWndExtra sizes the extra bytes that positive indices of Get/SetWindowLongPtrW address; a class
// whose windows keep the DWLP_* dialog slots needs at least DLGWINDOWEXTRA here.
typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;
// Only the UTF-16 form exists, so the unsuffixed name is just WNDCLASSW.
typedef WNDCLASSW WNDCLASS;

// The size and position fields run cy, cx, y, x, the reverse of the X, Y, nWidth, nHeight
// arguments of CreateWindowExW, so fill and read them by name, never by order.
typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;
typedef CREATESTRUCTW CREATESTRUCT;

// idFrom is pointer-width while a DLGITEMTEMPLATE id is a WORD, so narrow it explicitly before
// comparing.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS;

// Dialog templates are C++ tables here (see <winres.h>): the template's
// variable parts (class, caption, font, items) are plain fields.
typedef struct DLGITEMTEMPLATE {
    LPCWSTR windowClass; // "BUTTON", "EDIT", ..., WC_LISTVIEW
    LPCWSTR title;       // text, or MAKEINTRESOURCE(icon id) for SS_ICON
    // A 16-bit control id, so only 0 to 65535 can be expressed.
    WORD id;
    DWORD style; // WS_CHILD is implied
    DWORD dwExtendedStyle;
    // Position and size are signed 16-bit, each limited to -32768..32767.
    short x;
    short y;
    short cx;
    short cy;
} DLGITEMTEMPLATE;

typedef struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    // The number of entries that items points to; nothing else in the template marks where that
    // array ends, so this count and the array must agree.
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
    LPCWSTR title;
    WORD pointSize; // used with DS_SETFONT
    LPCWSTR typeFace;
    const DLGITEMTEMPLATE *items;
    LPCWSTR windowClass; // NULL: the dialog class
} DLGTEMPLATE;
// Both names are pointers to the const C++ table, so the Indirect dialog calls take a
// DLGTEMPLATE's address directly.
typedef const DLGTEMPLATE *LPCDLGTEMPLATEW, *LPCDLGTEMPLATE;

// ---------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------

#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
// MAKEINTRESOURCEW narrows the id to WORD before widening it to a pointer, so only the low 16 bits
// survive: MAKEINTRESOURCE(0x12345) gives the same pointer value as MAKEINTRESOURCE(0x2345).
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// True when every bit above the low 16 is zero: the pointer from MAKEINTRESOURCE(5) passes, and a
// real string pointer is told apart only because its address is at or above 0x10000.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
// An ATOM is a WORD, so the atom RegisterClassW returns fits through MAKEINTATOM and can stand in
// for the class name string.
#define MAKEINTATOM(i) MAKEINTRESOURCEW(i)

// Resource types are integer resources too, so FindResourceW takes, for example, RT_DIALOG (the
// value 5 as a pointer) as its type.
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)

// IMAGE_* selects the type argument of LoadImageW and LR_* its fuLoad bits; LR_DEFAULTCOLOR is
// zero, so it means no other flag rather than a bit that can be tested.
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_DEFAULTSIZE 0x0040
#define LR_SHARED 0x8000

// IDC_ARROW and IDI_APPLICATION are both MAKEINTRESOURCE(32512), so the name alone cannot tell
// them apart; only the loader they are passed to differs.
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDI_APPLICATION MAKEINTRESOURCE(32512)

// Stock objects.
#define WHITE_BRUSH 0
// These are indices for GetStockObject, not handles; the HGDIOBJ it returns is cast to the brush,
// pen or font type.
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
// HOLLOW_BRUSH is the same index as NULL_BRUSH, so both name one stock object.
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13

// ---------------------------------------------------------------------------
// Window styles
// ---------------------------------------------------------------------------

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
// WS_CAPTION is WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000); test (style & WS_CAPTION) ==
// WS_CAPTION, since a plain nonzero test is also true for WS_BORDER alone.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_SIZEBOX WS_THICKFRAME
// WS_GROUP shares its bit with WS_MINIMIZEBOX and WS_TABSTOP shares its bit with WS_MAXIMIZEBOX,
// so a style value alone cannot say which of each pair was meant.
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Combines only WS_OVERLAPPED, WS_CAPTION, WS_SYSMENU and WS_THICKFRAME, 0x00CC0000 in all, so no
// minimize or maximize box bit is set.
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)
// WS_POPUP | WS_BORDER | WS_SYSMENU is 0x80880000.
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_NOACTIVATE 0x08000000L
// CE: an OK button in the caption bar that sends WM_COMMAND IDOK.
#define WS_EX_CAPTIONOKBTN 0x80000000L
#define WS_EX_NODRAG 0x40000000L

// Class styles.
#define CS_VREDRAW 0x0001
// Class styles go in WNDCLASSW.style; their small values coincide with control styles such as
// BS_DEFPUSHBUTTON (1), so the compiler cannot catch one passed as a window style.
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_NOCLOSE 0x0200
#define CS_PARENTDC 0x0080
#define CS_GLOBALCLASS 0x4000

// CW_USEDEFAULT is the int minimum, -2147483648; it is cast to int so it compares equal to the int
// X, Y, nWidth and nHeight arguments.
#define CW_USEDEFAULT ((int)0x80000000)

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NEXTDLGCTL 0x0028
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
// The WM_CTLCOLOR* messages are consecutive, 0x0132 to 0x0138, so one range test covers all seven.
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
// WM_USER has the same value as DM_GETDEFID and WM_USER + 1 the same as DM_SETDEFID, so private
// messages numbered there collide with those when sent to a dialog.
#define WM_USER 0x0400
#define WM_APP 0x8000

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

#define SC_CLOSE 0xF060

#define HTCLIENT 1

#define MK_LBUTTON 0x0001

// The DWORD cast zero-extends on the 64-bit host: MAKELPARAM(0xFFFF, 0xFFFF) is 4294967295, not
// -1.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
// The cast through short sign-extends: a low word of 0xFFF6 gives -10, so points left of or above
// the origin come out negative, which LOWORD alone would give as 65526.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// PeekMessage options.
#define PM_NOREMOVE 0x0000
// PM_NOREMOVE is zero, so a message stays queued unless PM_REMOVE is ORed in.
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Queue status bits for MsgWaitForMultipleObjectsEx.
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT)
// QS_INPUT is 0x07, QS_ALLEVENTS adds posted, timer and paint bits for 0x3F, and QS_ALLINPUT adds
// QS_SENDMESSAGE for 0x7F.
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004

// Virtual keys.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E

// ---------------------------------------------------------------------------
// Window positions, show commands, metrics, window longs
// ---------------------------------------------------------------------------

#define SW_HIDE 0
// SW_SHOWNORMAL and SW_NORMAL are both 1, as SW_SHOWMAXIMIZED and SW_MAXIMIZE are both 3; SW_HIDE
// is 0, so an nCmdShow of zero hides.
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// The flags are ORed; SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER (0x0007) leaves size, position and
// order all unchanged.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200

// These are markers for the hWndInsertAfter argument of SetWindowPos, not real windows; HWND_TOP
// is the null pointer, so passing NULL there means HWND_TOP.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)

// Indices for GetSystemMetrics, not values.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// Window longs: negative indices name the window's fields, positive ones its
// extra bytes (for dialogs the DWLP_* fields).  Pointer-width values use the
// *Ptr forms.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWL_ID (-12)
#define GWLP_ID GWL_ID
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
// GWL_USERDATA and GWLP_USERDATA are one index; read through GetWindowLongW it yields only 32 bits
// of whatever was stored.
#define GWL_USERDATA (-21)
#define GWLP_USERDATA GWL_USERDATA
#define GWL_WNDPROC GWLP_WNDPROC
// The DWLP_* offsets follow pointer width: on the host LRESULT and DLGPROC are 8 bytes, giving
// DWLP_MSGRESULT 0, DWLP_DLGPROC 8 and DWLP_USER 16, where a 32-bit build gives 0, 4 and 8, so use
// the names, never literal offsets.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + (int)sizeof(LRESULT))
#define DWLP_USER (DWLP_DLGPROC + (int)sizeof(DLGPROC))
#define DWL_MSGRESULT DWLP_MSGRESULT
#define DWL_DLGPROC DWLP_DLGPROC
#define DWL_USER DWLP_USER
// One LONG_PTR past DWLP_USER: 24 bytes on the host.
#define DLGWINDOWEXTRA (DWLP_USER + (int)sizeof(LONG_PTR))

// Values of the uCmd argument of GetWindow.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// ---------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------

#define IDOK 1
// IDOK (1) through IDNO (7) serve both as ids of standard buttons in WM_COMMAND and as the answers
// MessageBoxW returns.
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
// DS_SHELLFONT is 0x48 and includes DS_SETFONT, so the template's pointSize and typeFace apply
// with it.
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
// MAKELRESULT(IDOK, DC_HASDEFID) is 0x534B0001, the packed form that carries a default button id
// with this marker in its high word.
#define DC_HASDEFID 0x534B

#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
// DLGC_WANTMESSAGE and DLGC_WANTALLKEYS are the same bit.
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// ---------------------------------------------------------------------------
// Controls: button, static, edit, list box, combo box
// ---------------------------------------------------------------------------

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_OWNERDRAW 0x0000000BL
// The low four bits hold a button type, not flags: BS_AUTOCHECKBOX (3) contains the bits of
// BS_DEFPUSHBUTTON (1) and BS_CHECKBOX (2), so compare (style & BS_TYPEMASK) == type instead of
// testing bits.
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_LEFT 0x00000100L
#define BS_RIGHT 0x00000200L
// BS_CENTER is BS_LEFT | BS_RIGHT, and BS_VCENTER is likewise BS_TOP | BS_BOTTOM.
#define BS_CENTER 0x00000300L
#define BS_TOP 0x00000400L
#define BS_BOTTOM 0x00000800L
#define BS_VCENTER 0x00000C00L
#define BS_MULTILINE 0x00002000L
#define BS_NOTIFY 0x00004000L

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
// IsDlgButtonChecked answers one of BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
// BN_CLICKED is 0, so MAKEWPARAM(IDOK, BN_CLICKED) is just 1: the id in the low word with a zero
// notification code above it.
#define BN_CLICKED 0
#define BN_DBLCLK 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_WHITERECT 0x00000006L
#define SS_LEFTNOWORDWRAP 0x0000000CL
// The low five bits hold one static type: SS_ICON (3) has the bits of SS_CENTER and SS_RIGHT, and
// SS_LEFTNOWORDWRAP is 0x0C, so compare the masked value.
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173

// ES_LEFT is zero, so left alignment is the default when neither ES_CENTER nor ES_RIGHT is set.
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
// EM_SETLIMITTEXT is the same message as EM_LIMITTEXT.
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_NOREDRAW 0x0004L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_HASSTRINGS 0x0040L
#define LBS_NOINTEGRALHEIGHT 0x0100L
// LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER, 0x00A00003 in all.
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_FINDSTRING 0x018F
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_FINDSTRINGEXACT 0x01A2
// LB_ERR and LB_ERRSPACE are negative and come back through the signed LRESULT, so compare results
// as signed values.
#define LB_OKAY 0
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
// Packed into a 16-bit field, as MAKEWPARAM(id, LBN_ERRSPACE) does, -2 becomes 0xFFFE, so a WORD
// read back must be cast to short before comparing with LBN_ERRSPACE.
#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// The low two bits form the combo type: CBS_DROPDOWNLIST (3) is CBS_SIMPLE | CBS_DROPDOWN, so
// compare (style & 3) with the type.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_OEMCONVERT 0x0080L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CBS_NOINTEGRALHEIGHT 0x0400L
#define CBS_DISABLENOSCROLL 0x0800L
#define CBS_UPPERCASE 0x2000L
#define CBS_LOWERCASE 0x4000L
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
// CBN_ERRSPACE is -1, unlike LBN_ERRSPACE (-2); in a 16-bit field it becomes 0xFFFF.
#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
// uType packs a button set in the low four bits, an icon in 0xF0 and a default button in 0xF00:
// MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124, and (0x124 & MB_TYPEMASK) is 4, MB_YESNO.
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONMASK 0x000000F0L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
// MB_OK, MB_DEFBUTTON1 and MB_APPLMODAL are all zero, so their presence cannot be tested by a bit;
// they hold when the masked field is zero.
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

extern "C" {

// The entry of a program.  The runner (hosted/gwes.h) calls it on the main
// thread of a new process with the program's module as instance; it is
// visible from the program's shared object so the runner can bind it.
__attribute__((visibility("default"))) int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance,
                                                   LPWSTR lpCmdLine, int nCmdShow);

// Classes.  Names are case-insensitive and per process; the system classes
// ("BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", the dialog class
// "#32770" and the common controls) exist in every process.
ATOM RegisterClassW(const WNDCLASSW *lpWndClass);
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass);
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// Windows.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsChild(HWND hWndParent, HWND hWnd);
HWND GetParent(HWND hWnd);
HWND SetParent(HWND hWndChild, HWND hWndNewParent);
HWND GetWindow(HWND hWnd, UINT uCmd);
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
// ChangeDisplaySettingsEx flags and results.
#define CDS_UPDATEREGISTRY 0x00000001
#define CDS_TEST 0x00000002
#define CDS_RESET 0x40000000
// Success is zero and every failure is negative, so DISP_CHANGE_RESTART (1) is not a failure; test
// result < 0 for errors.
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_NOTUPDATED (-3)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)
// Display settings (hosted/gwes/display_settings.cpp).  Only the display
// itself is known: lpszDeviceName must be NULL.  With CDS_TEST nothing
// changes; CDS_TEST with DM_DISPLAYQUERYORIENTATION answers the supported
// orientations in dmDisplayOrientation.  Otherwise DM_DISPLAYORIENTATION
// turns the screen (codes DMDO_0/90/180/270; others DISP_CHANGE_BADMODE).
LONG ChangeDisplaySettingsExW(LPCWSTR lpszDeviceName, LPDEVMODEW lpDevMode, HWND hwnd,
                              DWORD dwflags, LPVOID lParam);
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// nCmdShow takes the SW_* values, such as the one WinMain receives.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL UpdateWindow(HWND hWnd);
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
HWND SetFocus(HWND hWnd);
HWND GetFocus(void);
HWND SetActiveWindow(HWND hWnd);
HWND GetActiveWindow(void);
BOOL SetForegroundWindow(HWND hWnd);
HWND GetForegroundWindow(void);
HWND GetDesktopWindow(void);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
HWND WindowFromPoint(POINT Point);
// LONG is 32 bits while pointers are 64 on the host, so a pointer stored or read through these
// loses its upper half; GWLP_WNDPROC, GWLP_USERDATA and DWLP_DLGPROC values need the Ptr forms.
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
int GetSystemMetrics(int nIndex);

// Messages.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Posting only queues the message and reports whether that worked; the window procedure's result
// is available only through SendMessageW.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// The WM_QUIT this posts makes GetMessageW return zero, which ends a while (GetMessageW(...))
// loop.
void PostQuitMessage(int nExitCode);
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                  UINT wRemoveMsg);
BOOL WaitMessage(void);
BOOL TranslateMessage(const MSG *lpMsg);
LRESULT DispatchMessageW(const MSG *lpMsg);
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                        LPARAM lParam);
BOOL InSendMessage(void);
// Waits on objects and the thread's queue: WAIT_OBJECT_0 + nCount when
// messages of dwWakeMask are there.  Messages sent by other threads are
// served while it waits.
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE *pHandles, DWORD dwMilliseconds,
                                  DWORD dwWakeMask, DWORD dwFlags);
// The wait-all choice is the BOOL fWaitAll here, where the Ex form takes MWMO_WAITALL in dwFlags;
// with nCount 2 a queue wake-up answers WAIT_OBJECT_0 + 2.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE *pHandles, BOOL fWaitAll,
                                DWORD dwMilliseconds, DWORD dwWakeMask);
DWORD GetQueueStatus(UINT flags);
// The position comes packed in a DWORD; GET_X_LPARAM and GET_Y_LPARAM recover signed coordinates
// from it.
DWORD GetMessagePos(void);
LONG GetMessageTime(void);

// Timers run on the hosted clock.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// A timer is named by the window and id passed to SetTimer, so killing one needs both.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Dialogs.
INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Takes a DLGTEMPLATE table directly instead of a resource name; the result is the value later
// passed to EndDialog.
INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate,
                                HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
// The dialog is modeless and returns at once; its keyboard navigation depends on the message loop
// passing messages through IsDialogMessageW.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate,
                                HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// lpTranslated receives whether the text was a number, since a zero result alone cannot
// distinguish a failure from the value 0.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL *lpTranslated, BOOL bSigned);
LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
// Checks nIDCheckButton and clears the other ids in the inclusive range
// nIDFirstButton..nIDLastButton.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// Two base unit values are packed into one LONG, split with LOWORD and HIWORD.
LONG GetDialogBaseUnits(void);
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);

// Message boxes: recorded, answered as the test scripts (hosted/gwes.h).
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
BOOL MessageBeep(UINT uType);

// Resources of a module (its C++ tables, <winres.h>).
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// Resources are reached in order FindResourceW, then LoadResource on its HRSRC, then LockResource
// for the data pointer, with SizeofResource giving the length.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// The HANDLE returned is cast to the type chosen by the IMAGE_* argument, such as HICON for
// IMAGE_ICON.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL DestroyIcon(HICON hIcon);
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor(void);
HGDIOBJ GetStockObject(int i);

} // extern "C"

// Text is UTF-16 only, so each unsuffixed name maps to its W function.
#define RegisterClass RegisterClassW
#define UnregisterClass UnregisterClassW
#define GetClassInfo GetClassInfoW
#define GetClassName GetClassNameW
#define CreateWindowEx CreateWindowExW
// CreateWindowW is CreateWindowExW with dwExStyle 0.
#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, l) \
    CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, l)
#define CreateWindow CreateWindowW
#define FindWindow FindWindowW
#define ChangeDisplaySettingsEx ChangeDisplaySettingsExW
#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define GetWindowTextLength GetWindowTextLengthW
#define GetWindowLong GetWindowLongW
#define SetWindowLong SetWindowLongW
#define GetWindowLongPtr GetWindowLongPtrW
#define SetWindowLongPtr SetWindowLongPtrW
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define PostThreadMessage PostThreadMessageW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define DefWindowProc DefWindowProcW
#define CallWindowProc CallWindowProcW
#define DialogBoxParam DialogBoxParamW
#define DialogBoxIndirectParam DialogBoxIndirectParamW
// DialogBoxW passes 0 as dwInitParam.
#define DialogBoxW(i, t, p, f) DialogBoxParamW(i, t, p, f, 0)
#define DialogBox DialogBoxW
// The indirect form likewise passes 0 as dwInitParam.
#define DialogBoxIndirect(i, t, p, f) DialogBoxIndirectParamW(i, t, p, f, 0)
#define CreateDialogParam CreateDialogParamW
#define CreateDialogIndirectParam CreateDialogIndirectParamW
#define DefDlgProc DefDlgProcW
#define IsDialogMessage IsDialogMessageW
#define SetDlgItemText SetDlgItemTextW
#define GetDlgItemText GetDlgItemTextW
#define SendDlgItemMessage SendDlgItemMessageW
#define MessageBox MessageBoxW
#define FindResource FindResourceW
#define LoadString LoadStringW
#define LoadIcon LoadIconW
#define LoadCursor LoadCursorW
// The final alias keeps LoadImage on the UTF-16 LoadImageW, like every other unsuffixed name here.
#define LoadImage LoadImageW
