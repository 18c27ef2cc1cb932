// The page's keyboard shortcuts and the states in which each one acts.

export type Shortcut = 'refresh' | 'pickFolder' | 'selectAll' | 'deleteSelection' | 'closeWindow';

type Keys = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

/** The shortcut a key press names, or null. Ctrl stands for Cmd as well. */
export function shortcutOf(e: Keys): Shortcut | null {
  if (e.altKey || e.shiftKey) return null;
  const ctrl = e.ctrlKey || e.metaKey;
  if (!ctrl) {
    if (e.key === 'F5') return 'refresh';
    if (e.key === 'Delete') return 'deleteSelection';
    return null;
  }
  switch (e.key.toLowerCase()) {
    case 'r':
      return 'refresh';
    case 'o':
      return 'pickFolder';
    case 'a':
      return 'selectAll';
    case 'q':
    case 'w':
      return 'closeWindow';
    default:
      return null;
  }
}

/** What the shortcuts need to know of the screen. */
export interface ShortcutState {
  hasRoot: boolean;
  isScanning: boolean;
  isBusy: boolean;
  isDeleting: boolean;
  rowCount: number;
  selectedCount: number;
  /** A modal dialog is open: only its own keys act. */
  modalOpen: boolean;
}

/** Whether a shortcut acts now: exactly when its button would. */
export function shortcutActs(s: Shortcut, st: ShortcutState): boolean {
  if (s === 'closeWindow') return true;
  if (st.modalOpen || st.isDeleting) return false;
  switch (s) {
    case 'refresh':
      return st.hasRoot && !st.isScanning;
    case 'pickFolder':
      return !st.isScanning;
    case 'selectAll':
      return st.rowCount > 0 && !st.isBusy;
    case 'deleteSelection':
      return st.selectedCount > 0 && !st.isBusy;
  }
}

/** Text fields keep their own Ctrl+A and Delete. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit', 'reset'].includes(target.type);
}
