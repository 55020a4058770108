;;; A GNU Emacs buffer for delivery tests. Loaded by `emacs -Q -l emacs_report.el FILE'; then
;;; `(report-buffer-to REPORT TITLE)' names the frame TITLE and, after every command and every change
;;; of FILE's buffer, writes "<selection start> <selection end>\n<text>" to REPORT (offsets in
;;; characters from 0; the active region is the selection, elsewhere point is an empty one; the file
;;; is replaced whole).
(defvar report-buffer--target nil)
(defvar report-buffer--file nil)
(defvar report-buffer--last nil)

(defun report-buffer--write (&rest _)
  (when (buffer-live-p report-buffer--target)
    (with-current-buffer report-buffer--target
      (let* ((selection (if (region-active-p) (cons (region-beginning) (region-end)) (cons (point) (point))))
             (now (concat (format "%d %d\n" (1- (car selection)) (1- (cdr selection)))
                          (buffer-substring-no-properties (point-min) (point-max)))))
        (unless (equal now report-buffer--last)
          (setq report-buffer--last now)
          (let ((coding-system-for-write 'utf-8-unix)
                (part (concat report-buffer--file ".part")))
            (write-region now nil part nil 'quiet)
            (rename-file part report-buffer--file t)))))))

(defun report-buffer-to (report title)
  (setq frame-title-format title
        report-buffer--target (current-buffer)
        report-buffer--file report)
  (with-current-buffer report-buffer--target
    (add-hook 'after-change-functions #'report-buffer--write nil t))
  (add-hook 'post-command-hook #'report-buffer--write)
  (report-buffer--write))
