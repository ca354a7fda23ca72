#pragma once
// The accessible object (Microsoft Active Accessibility) of a form's client area, made by hand:
// IAccessible with its IDispatch, and IEnumVARIANT for the children. It reads what the form and
// its controls say about themselves (TForm::AccessibleName, TControl::Role, AccessibleName,
// AccessibleValue, Checked, Focusable) and holds nothing of its own.
//
// The client object: the form's accessible name (the heading of what it shows), its description,
// ROLE_SYSTEM_CLIENT or ROLE_SYSTEM_DIALOG. Its children are the form's controls that have a
// role, as simple elements whose child id is TControl::Id(); hidden ones stay children with
// STATE_SYSTEM_INVISIBLE. They are enumerated in the order they are seen (the visible ones, rows
// from top to bottom and left to right, then the hidden ones), and accNavigate follows that order.
// States: FOCUSABLE for what can have the focus, FOCUSED for the focused control while the form holds the
// keyboard focus, CHECKED, DEFAULT for the form's default control, UNAVAILABLE while the window
// is disabled (a modal dialog shows), INVISIBLE, READONLY for what only shows. Locations are in
// screen pixels. A default action is carried out once the message loop gets to it.
#include <windows.h>

struct IAccessible;

namespace win {

class TForm;

// Makes the accessible object of form's client area; the caller holds its one reference.
IAccessible* CreateAccessibleClient(TForm& form);
// The answer to WM_GETOBJECT for OBJID_CLIENT with that wParam (LresultFromObject); 0 when it
// cannot be given, and the message then goes on to the system.
LRESULT AnswerGetObject(IAccessible* client, WPARAM w);
// The form goes: the object forgets it (every call fails afterwards with CO_E_OBJNOTCONNECTED),
// its remote references are dropped, and the caller's reference is released.
void DetachAccessibleClient(IAccessible* client);

}  // namespace win
