import '@testing-library/jest-dom/vitest';

// jsdom has no modal dialogs. This stands in for the part the page relies on: showModal
// opens the dialog and marks it modal, show opens it without, close closes it. What a modal dialog does to the
// rest of the page (inert, Tab kept inside) is the engine's, and is checked end to end.
if (typeof HTMLDialogElement !== 'undefined' && !HTMLDialogElement.prototype.showModal) {
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    if (this.open) throw new DOMException('The dialog is already open.', 'InvalidStateError');
    this.setAttribute('open', '');
    this.dataset.modal = 'true';
  };
  HTMLDialogElement.prototype.show = function (this: HTMLDialogElement) {
    if (this.open) return;
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute('open');
    delete this.dataset.modal;
    this.dispatchEvent(new Event('close'));
  };
}
