#include "windows/tray_i18n.h"

#include "common/fatal.h"

#include <map>

namespace corvane {
namespace {

using LabelTable = std::map<std::string, TrayLabels, std::less<>>;

// Field order: cancel, check for updates, copy last transcript, model, quit, settings, unload model.
LabelTable build_tray_labels() {
    LabelTable t;
    t["ar"] = {"إلغاء", "...التحقق من وجود تحديثات", "نسخ آخر نص تم تفريغه", "النموذج", "إنهاء", "...الإعدادات", "تفريغ النموذج"};
    t["bg"] = {"Отказ", "Проверка за актуализации...", "Копиране на последния транскрипт", "Модел", "Изход", "Настройки...",
               "Разтоварване на модела"};
    t["cs"] = {"Zrušit", "Zkontrolovat aktualizace...", "Zkopírovat poslední přepis", "Model", "Ukončit", "Nastavení...",
               "Uvolnit model"};
    t["de"] = {"Abbrechen", "Nach Updates suchen...", "Letzte Transkription kopieren", "Modell", "Beenden",
               "Einstellungen...", "Modell entladen"};
    t["en"] = {"Cancel", "Check for Updates...", "Copy Last Transcript", "Model", "Quit", "Settings...", "Unload Model"};
    t["es"] = {"Cancelar", "Buscar actualizaciones...", "Copiar la última transcripción", "Modelo", "Salir",
               "Configuración...", "Descargar modelo"};
    t["fr"] = {"Annuler", "Rechercher des mises à jour...", "Copier la dernière transcription", "Modèle", "Quitter",
               "Paramètres...", "Décharger le modèle"};
    t["he"] = {"ביטול", "בדוק עדכונים...", "העתק את התמלול האחרון", "מודל", "יציאה", "הגדרות...", "פרוק מודל"};
    t["it"] = {"Annulla", "Verifica aggiornamenti...", "Copia l'ultima trascrizione", "Modello", "Esci",
               "Impostazioni...", "Rilascia modello"};
    t["ja"] = {"キャンセル", "アップデートを確認…", "最新の文字起こしをコピー", "モデル", "終了", "設定…", "モデルをアンロード"};
    t["ko"] = {"취소", "업데이트 확인...", "마지막 녹음 내용 복사", "모델", "종료", "설정...", "모델 언로드"};
    t["nl"] = {"Annuleren", "Controleren op updates...", "Laatste transcriptie kopiëren", "Model", "Afsluiten",
               "Instellingen...", "Model ontladen"};
    t["pl"] = {"Anuluj", "Sprawdź aktualizacje...", "Kopiuj ostatnią transkrypcję", "Model", "Zamknij", "Ustawienia...",
               "Zwolnij model"};
    t["pt"] = {"Cancelar", "Verificar Atualizações...", "Copiar última transcrição", "Modelo", "Sair",
               "Configurações...", "Descarregar modelo"};
    t["ru"] = {"Отмена", "Проверить обновления...", "Скопировать последнюю транскрипцию", "Модель", "Выход",
               "Настройки...", "Выгрузить модель"};
    t["sv"] = {"Avbryt", "Sök efter uppdateringar...", "Kopiera senaste transkriptionen", "Modell", "Avsluta",
               "Inställningar...", "Avlasta modell"};
    t["tr"] = {"İptal", "Güncellemeleri Kontrol Et...", "Son transkripti kopyala", "Model", "Çıkış", "Ayarlar...",
               "Modeli boşalt"};
    t["uk"] = {"Скасувати", "Перевірити оновлення...", "Скопіювати останню транскрипцію", "Модель", "Вийти",
               "Налаштування...", "Вивантажити модель"};
    t["vi"] = {"Hủy", "Kiểm tra cập nhật...", "Sao chép bản chép lời mới nhất", "Mô hình", "Thoát", "Cài đặt...",
               "Dỡ mô hình"};
    t["zh"] = {"取消", "检查更新...", "复制最新转录", "模型", "退出", "设置...", "卸载模型"};
    t["zh-TW"] = {"取消", "檢查更新...", "複製最新轉錄", "模型", "結束", "設定...", "卸載模型"};
    return t;
}

const LabelTable& tray_label_table() {
    static const LabelTable table = build_tray_labels(); // built once, also under racing first uses
    return table;
}

} // namespace

TrayLabels tray_labels_for(std::string_view language) {
    const auto& table = tray_label_table();
    if (auto it = table.find(language); it != table.end()) return it->second;
    const auto primary = language.substr(0, language.find_first_of("-_"));
    if (auto it = table.find(primary); it != table.end()) return it->second;
    auto en = table.find("en");
    if (en == table.end()) common::fatal("English translations must exist");
    return en->second;
}

} // namespace corvane
