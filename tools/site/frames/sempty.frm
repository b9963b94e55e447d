<p id="empty">Nothing found.</p>
Пустой ответ
